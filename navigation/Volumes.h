#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The shell's "drives" are mounted volumes.

enum class VolumeKind { Fixed, Removable, Optical, Network, Ram };

// One line of the mount table, as a volume source reports it.
struct MountEntry
{
    QString mountPoint;
    QString device;
    QString fileSystemType;
    QString label;                // file system label, may be empty
    bool removableDevice = false; // the block device is removable or on USB
};

struct Volume
{
    QString mountPoint;
    QString label; // file system label, else device or share name
    QString device;
    QString fileSystemType;
    VolumeKind kind = VolumeKind::Fixed;

    // "/home [home]", or the bare mount point when there is no label.
    QString displayText() const;
};

// The mounted volumes of this machine (only folder mount points).
std::vector<MountEntry> SystemMounts();

// The volumes a user should see, sorted by mount point: pseudo file systems and system
// folders (/proc, /sys, /dev, /run except /run/media, /snap) left out, later mounts on
// the same mount point hiding earlier ones.
std::vector<Volume> VolumesFromMounts(const std::vector<MountEntry> &mounts);

// The volume list with each volume's current folder (the last folder shown on it; at
// first the process's current folder for the volume that holds it, else its mount point).
class Volumes
{
public:
    using Source = std::function<std::vector<MountEntry>()>;

    explicit Volumes(Source source = SystemMounts);

    // The process-wide instance over the system's mounts, shared by the shell's widgets
    // so that they agree on each volume's current folder.
    static std::shared_ptr<Volumes> system();

    // Reads the source again; remembered folders of volumes still mounted stay.
    void refresh();

    const std::vector<Volume> &list() const { return m_list; }
    const Volume *find(const QString &mountPoint) const;

    // The volume whose mount point is the longest whole-component prefix of an absolute
    // path; none for a relative path or a URL.
    std::optional<Volume> volumeOf(const QString &path) const;

    QString currentFolder(const QString &mountPoint) const;
    void rememberFolder(const QString &folder);

private:
    Source m_source;
    std::vector<Volume> m_list;
    QHash<QString, QString> m_current;
};
