#include "OpenScene.h"

#include "DirectoryListBox.h"
#include "DriveComboBox.h"
#include "SceneText.h"
#include "TCortona.h"

void OpenSceneIn(TCortona &viewer, TDriveComboBox &drives, TDirectoryListBox &folders, const QString &path)
{
    const QString text = RemoveFileScheme(path);
    viewer.setScene(text);
    if (text.isEmpty())
        return;
    try {
        drives.setDriveOf(text);
        folders.setDirectory(text);
    } catch (...) {
        // A relative path, a URL or a missing folder simply leaves the browser where it got.
    }
}
