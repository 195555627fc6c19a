#pragma once
// The one road by which a path or URL from outside the scene list reaches the viewer.
#include <QString>

class TCortona;
class TDriveComboBox;
class TDirectoryListBox;

// Removes "file://", gives the text to the viewer (its refusal reaches the caller),
// then moves the drive selector and folder list to it; that synchronisation absorbs
// every error silently and keeps whatever it reached.
void OpenSceneIn(TCortona &viewer, TDriveComboBox &drives, TDirectoryListBox &folders, const QString &path);
