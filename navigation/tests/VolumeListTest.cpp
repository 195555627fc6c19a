#include "Volumes.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

MountEntry mount(const char *point, const char *device, const char *type, const char *label = "",
                 bool removable = false)
{
    return {point, device, type, label, removable};
}

TEST(VolumeList, KeepsWhatAUserShouldSeeSortedAndClassified)
{
    const std::vector<MountEntry> mounts = {
        mount("/home", "/dev/sda3", "ext4", "home"),
        mount("/", "overlay", "overlay"),
        mount("/proc", "proc", "proc"),
        mount("/sys/fs/cgroup", "tmpfs", "tmpfs"),
        mount("/dev/shm", "tmpfs", "tmpfs"),
        mount("/run/user/1000", "tmpfs", "tmpfs"),
        mount("/run/user/1000/gvfs", "gvfsd-fuse", "fuse.gvfsd-fuse"),
        mount("/snap/core/1", "/dev/loop0", "squashfs"),
        mount("/mnt/auto", "systemd-1", "autofs"),
        mount("/tmp", "tmpfs", "tmpfs"),
        mount("/run/media/ann/STICK", "/dev/sdb1", "vfat", "STICK"),
        mount("/media/cd", "/dev/sr0", "iso9660", "DISC"),
        mount("/mnt/share", "//server/share", "cifs"),
        mount("/mnt/nfs", "server:/export", "nfs4"),
        mount("/mnt/usb", "/dev/sdc1", "exfat", "", true),
        mount("/mnt/data", "/dev/sdd1", "xfs"),
        mount("/home2/", "/dev/sda4", "ext4"),
        mount("/runner", "/dev/sda5", "ext4"),
    };
    struct Expected
    {
        const char *point, *label;
        VolumeKind kind;
    };
    const Expected expected[] = {
        {"/", "overlay", VolumeKind::Fixed},
        {"/home", "home", VolumeKind::Fixed},
        {"/home2", "sda4", VolumeKind::Fixed},
        {"/media/cd", "DISC", VolumeKind::Optical},
        {"/mnt/data", "sdd1", VolumeKind::Fixed},
        {"/mnt/nfs", "server:/export", VolumeKind::Network},
        {"/mnt/share", "//server/share", VolumeKind::Network},
        {"/mnt/usb", "sdc1", VolumeKind::Removable},
        {"/run/media/ann/STICK", "STICK", VolumeKind::Removable},
        {"/runner", "sda5", VolumeKind::Fixed},
        {"/tmp", "tmpfs", VolumeKind::Ram},
    };
    const auto volumes = VolumesFromMounts(mounts);
    ASSERT_EQ(volumes.size(), std::size(expected));
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        EXPECT_EQ(volumes[i].mountPoint, QString(expected[i].point));
        EXPECT_EQ(volumes[i].label, QString(expected[i].label)) << expected[i].point;
        EXPECT_EQ(volumes[i].kind, expected[i].kind) << expected[i].point;
    }
    EXPECT_EQ(volumes[1].displayText(), "/home [home]");
}

TEST(VolumeList, LaterMountOnTheSamePointWins)
{
    const auto volumes = VolumesFromMounts({mount("/mnt/x", "/dev/sda1", "ext4", "under"),
                                            mount("/mnt/x", "/dev/sdb1", "ext4", "over")});
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes[0].label, "over");
    EXPECT_EQ(VolumesFromMounts({mount("/m", "", "ext4")})[0].displayText(), "/m");
}

// The real mount table must at least yield the volume of the current folder.
TEST(VolumeList, SystemMountsHoldTheCurrentFolder)
{
    const Volumes system;
    EXPECT_FALSE(system.list().empty());
    EXPECT_TRUE(system.volumeOf(QDir::currentPath()).has_value());
}

} // namespace
