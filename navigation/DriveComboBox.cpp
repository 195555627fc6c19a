#include "DriveComboBox.h"

#include "Paths.h"

#include <QDir>
#include <QSignalBlocker>
#include <QStyle>

#include <map>
#include <stdexcept>

namespace {

QStyle::StandardPixmap pixmapFor(VolumeKind kind)
{
    switch (kind) {
    case VolumeKind::Removable: return QStyle::SP_DriveFDIcon;
    case VolumeKind::Optical: return QStyle::SP_DriveCDIcon;
    case VolumeKind::Network: return QStyle::SP_DriveNetIcon;
    case VolumeKind::Ram: return QStyle::SP_ComputerIcon;
    case VolumeKind::Fixed: break;
    }
    return QStyle::SP_DriveHDIcon;
}

[[noreturn]] void cannotOpen(const QString &what)
{
    throw std::runtime_error("Cannot open drive " + what.toStdString());
}

} // namespace

TDriveComboBox::TDriveComboBox(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::currentIndexChanged, this, &TDriveComboBox::selectedByUser);
    setVolumes(Volumes::system());
}

void TDriveComboBox::setVolumes(std::shared_ptr<Volumes> volumes)
{
    m_volumes = std::move(volumes);
    const auto current = m_volumes->volumeOf(QDir::currentPath());
    m_drive = current ? current->mountPoint : QString();
    populate();
}

void TDriveComboBox::populate()
{
    const QSignalBlocker blocker(this);
    clear();
    // Each standardIcon searches the icon theme first (about a millisecond); a machine
    // lists many volumes of few kinds.
    std::map<QStyle::StandardPixmap, QIcon> icons;
    for (const Volume &v : m_volumes->list()) {
        const QStyle::StandardPixmap pixmap = pixmapFor(v.kind);
        auto icon = icons.find(pixmap);
        if (icon == icons.end())
            icon = icons.emplace(pixmap, style()->standardIcon(pixmap)).first;
        addItem(icon->second, v.displayText(), v.mountPoint);
    }
    setCurrentIndex(indexOf(m_drive));
}

int TDriveComboBox::indexOf(const QString &mountPoint) const
{
    return findData(mountPoint);
}

void TDriveComboBox::setDrive(const QString &mountPoint)
{
    const QString wanted = FolderPath(mountPoint);
    const int index = indexOf(wanted);
    if (index < 0)
        cannotOpen(mountPoint);
    if (wanted == m_drive)
        return;
    m_drive = wanted;
    setCurrentIndex(index); // selectedByUser sees no change
    emit OnChange();
}

void TDriveComboBox::setDriveOf(const QString &text)
{
    const auto volume = m_volumes->volumeOf(text);
    if (!volume)
        cannotOpen(text);
    setDrive(volume->mountPoint);
}

void TDriveComboBox::selectedByUser(int index)
{
    if (index < 0)
        return;
    const QString picked = itemData(index).toString();
    if (picked == m_drive)
        return;
    m_drive = picked;
    emit OnChange();
}

void TDriveComboBox::showPopup()
{
    // Volumes come and go (sticks, shares); list them as they are now.
    m_volumes->refresh();
    populate();
    if (currentIndex() < 0 && count() > 0) {
        const auto current = m_volumes->volumeOf(QDir::currentPath());
        setCurrentIndex(current ? indexOf(current->mountPoint) : 0); // the old one is gone
    }
    QComboBox::showPopup();
}
