#pragma once

#include "Volumes.h"

#include <QListWidget>

#include <memory>

// A folder chooser: the current folder as a chain from "/" down to it, then its
// subfolders. Activating an entry (double-click, Enter) moves there. Can be placed in a
// Designer form as a promoted QListWidget.
class TDirectoryListBox : public QListWidget
{
    Q_OBJECT
    Q_PROPERTY(QString directory READ directory WRITE setDirectory NOTIFY OnChange)

public:
    static constexpr int PathRole = Qt::UserRole;      // full folder path of an entry
    static constexpr int LevelRole = Qt::UserRole + 1; // indentation level of an entry

    explicit TDirectoryListBox(QWidget *parent = nullptr);

    void setVolumes(std::shared_ptr<Volumes> volumes);
    const std::shared_ptr<Volumes> &volumes() const { return m_volumes; }

    // The folder shown, ending with "/" only at the root.
    QString directory() const { return m_directory; }

    // Moves to the folder a text names (a file names the folder holding it; relative texts
    // resolve against the process's current folder) and emits OnChange, also when that is
    // the folder shown already. An empty text or the folder shown itself does nothing.
    // Throws std::runtime_error, staying put, when no existing folder results.
    void setDirectory(const QString &text);

    // Moves to the current folder of another volume and emits OnChange; nothing when the
    // folder shown is on that volume already. Throws, staying put, when the volume is not
    // mounted or cannot be entered.
    void setDrive(const QString &mountPoint);

    // The full path of the entry in `row`.
    QString itemPath(int row) const;

signals:
    void OnChange();

private:
    void moveTo(const QString &folder);
    void rebuild();
    void activated(QListWidgetItem *item);

    std::shared_ptr<Volumes> m_volumes;
    QString m_directory;
};
