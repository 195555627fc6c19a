#include "Volumes.h"

#include "Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStorageInfo>

#include <algorithm>

namespace {

bool isPseudoFileSystem(const QString &type)
{
    static const QSet<QString> pseudo = {
        "proc", "sysfs", "cgroup", "cgroup2", "devpts", "devtmpfs", "mqueue", "debugfs",
        "tracefs", "securityfs", "pstore", "bpf", "autofs", "configfs", "fusectl",
        "hugetlbfs", "binfmt_misc", "rpc_pipefs", "nsfs", "efivarfs", "selinuxfs",
        "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs", "nfsd",
    };
    return pseudo.contains(type);
}

bool isSystemFolder(const QString &mountPoint)
{
    for (const char *folder : {"/proc", "/sys", "/dev", "/snap"})
        if (IsUnderFolder(mountPoint, QLatin1String(folder)))
            return true;
    return IsUnderFolder(mountPoint, QStringLiteral("/run"))
        && !IsUnderFolder(mountPoint, QStringLiteral("/run/media"));
}

bool isNetworkFileSystem(const QString &type)
{
    static const QSet<QString> network = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "sshfs", "fuse.sshfs", "9p", "afs",
        "ceph", "glusterfs", "fuse.glusterfs", "davfs", "fuse.davfs2", "fuse.rclone", "ncpfs",
    };
    return network.contains(type);
}

VolumeKind kindOf(const MountEntry &m)
{
    if (isNetworkFileSystem(m.fileSystemType) || m.device.startsWith(QLatin1String("//")))
        return VolumeKind::Network;
    if (m.fileSystemType == QLatin1String("iso9660") || m.fileSystemType == QLatin1String("udf")
        || m.device.startsWith(QLatin1String("/dev/sr"))
        || m.device.startsWith(QLatin1String("/dev/cdrom")))
        return VolumeKind::Optical;
    if (m.fileSystemType == QLatin1String("tmpfs") || m.fileSystemType == QLatin1String("ramfs"))
        return VolumeKind::Ram;
    if (m.removableDevice || IsUnderFolder(m.mountPoint, QStringLiteral("/media"))
        || IsUnderFolder(m.mountPoint, QStringLiteral("/run/media")))
        return VolumeKind::Removable;
    return VolumeKind::Fixed;
}

QString labelOf(const MountEntry &m, VolumeKind kind)
{
    if (!m.label.isEmpty())
        return m.label;
    if (kind == VolumeKind::Network || !m.device.contains(QLatin1Char('/')))
        return m.device; // "server:/export", "//server/share", "tmpfs"
    return m.device.section(QLatin1Char('/'), -1);
}

// Whether a block device (given as a /dev path, possibly a link) is removable or on USB.
bool isRemovableBlockDevice(const QString &device)
{
    if (!device.startsWith(QLatin1String("/dev/")))
        return false;
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return false;
    QString node = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    if (node.isEmpty())
        return false;
    if (node.contains(QLatin1String("/usb")))
        return true;
    if (QFileInfo::exists(node + QLatin1String("/partition")))
        node = QFileInfo(node).path();
    QFile removable(node + QLatin1String("/removable"));
    return removable.open(QIODevice::ReadOnly) && removable.readAll().trimmed() == "1";
}

} // namespace

QString Volume::displayText() const
{
    return label.isEmpty() ? mountPoint : mountPoint + QStringLiteral(" [") + label + QLatin1Char(']');
}

std::vector<MountEntry> SystemMounts()
{
    std::vector<MountEntry> mounts;
    for (const QStorageInfo &info : QStorageInfo::mountedVolumes()) {
        // Containers bind single files (/etc/hosts) as mounts.
        if (!QFileInfo(info.rootPath()).isDir())
            continue;
        MountEntry m;
        m.mountPoint = info.rootPath();
        m.device = QString::fromLocal8Bit(info.device());
        m.fileSystemType = QString::fromLatin1(info.fileSystemType());
        m.label = info.name();
        m.removableDevice = isRemovableBlockDevice(m.device);
        mounts.push_back(m);
    }
    return mounts;
}

std::vector<Volume> VolumesFromMounts(const std::vector<MountEntry> &mounts)
{
    std::vector<Volume> volumes;
    for (const MountEntry &m : mounts) {
        const QString mountPoint = FolderPath(m.mountPoint);
        if (!mountPoint.startsWith(QLatin1Char('/')) || isPseudoFileSystem(m.fileSystemType)
            || isSystemFolder(mountPoint))
            continue;
        const VolumeKind kind = kindOf(m);
        Volume v{mountPoint, labelOf(m, kind), m.device, m.fileSystemType, kind};
        const auto same = std::find_if(volumes.begin(), volumes.end(),
                                       [&](const Volume &o) { return o.mountPoint == mountPoint; });
        if (same != volumes.end())
            *same = v;
        else
            volumes.push_back(v);
    }
    std::sort(volumes.begin(), volumes.end(),
              [](const Volume &a, const Volume &b) { return a.mountPoint < b.mountPoint; });
    return volumes;
}

Volumes::Volumes(Source source)
    : m_source(std::move(source))
{
    refresh();
}

std::shared_ptr<Volumes> Volumes::system()
{
    static const std::shared_ptr<Volumes> instance = std::make_shared<Volumes>();
    return instance;
}

void Volumes::refresh()
{
    m_list = VolumesFromMounts(m_source());
    for (auto it = m_current.begin(); it != m_current.end();)
        it = find(it.key()) ? std::next(it) : m_current.erase(it);
}

const Volume *Volumes::find(const QString &mountPoint) const
{
    const QString wanted = FolderPath(mountPoint);
    for (const Volume &v : m_list)
        if (v.mountPoint == wanted)
            return &v;
    return nullptr;
}

std::optional<Volume> Volumes::volumeOf(const QString &path) const
{
    if (IsUrl(path) || !QDir::isAbsolutePath(path))
        return std::nullopt;
    const QString clean = QDir::cleanPath(path);
    const Volume *best = nullptr;
    for (const Volume &v : m_list)
        if (IsUnderFolder(clean, v.mountPoint)
            && (!best || v.mountPoint.size() > best->mountPoint.size()))
            best = &v;
    return best ? std::optional<Volume>(*best) : std::nullopt;
}

QString Volumes::currentFolder(const QString &mountPoint) const
{
    const QString key = FolderPath(mountPoint);
    if (const auto it = m_current.constFind(key); it != m_current.cend())
        return *it;
    const QString cwd = FolderPath(QDir::currentPath());
    if (const auto v = volumeOf(cwd); v && v->mountPoint == key)
        return cwd;
    return key;
}

void Volumes::rememberFolder(const QString &folder)
{
    const QString clean = FolderPath(folder);
    if (const auto v = volumeOf(clean))
        m_current.insert(v->mountPoint, clean);
}
