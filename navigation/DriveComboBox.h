#pragma once

#include "Volumes.h"

#include <QComboBox>

#include <memory>

// A drive selector: one entry per mounted volume. Can be placed in a Designer form as a
// promoted QComboBox.
class TDriveComboBox : public QComboBox
{
    Q_OBJECT
    Q_PROPERTY(QString drive READ drive WRITE setDrive NOTIFY OnChange)

public:
    explicit TDriveComboBox(QWidget *parent = nullptr);

    // Replaces the volume source (tests, or a list shared with other widgets) and selects
    // the volume of the process's current folder, without OnChange.
    void setVolumes(std::shared_ptr<Volumes> volumes);
    const std::shared_ptr<Volumes> &volumes() const { return m_volumes; }

    // The selected volume's mount point (empty when there is none).
    QString drive() const { return m_drive; }

    // Selects the volume mounted at `mountPoint`, emitting OnChange (synchronously) when it
    // differs from the selected one. Throws std::runtime_error for a volume not listed.
    void setDrive(const QString &mountPoint);

    // Selects the volume that holds a path; throws for a relative path or a URL.
    void setDriveOf(const QString &text);

    void showPopup() override;

signals:
    void OnChange();

private:
    void populate();
    int indexOf(const QString &mountPoint) const;
    void selectedByUser(int index);

    std::shared_ptr<Volumes> m_volumes;
    QString m_drive;
};
