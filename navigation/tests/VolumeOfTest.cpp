#include "Volumes.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

std::vector<MountEntry> sample()
{
    return {{"/", "/dev/sda1", "ext4", "", false},
            {"/home", "/dev/sda2", "ext4", "", false},
            {"/home/ann/share", "//s/x", "cifs", "", false},
            {"/mnt", "/dev/sdb1", "ext4", "", false}};
}

TEST(VolumeOf, LongestWholeComponentPrefix)
{
    const Volumes volumes(sample);
    const struct
    {
        const char *path, *mountPoint;
    } cases[] = {
        {"/", "/"},
        {"/etc/fstab", "/"},
        {"/home", "/home"},
        {"/home/", "/home"},
        {"/home2/x", "/"},
        {"/home/ann", "/home"},
        {"/home/ann/share", "/home/ann/share"},
        {"/home/ann/shared", "/home"},
        {"/home/ann/share/deep/x.wrl", "/home/ann/share"},
        {"/mnt/../home/a", "/home"},
        {"//mnt//a", "/mnt"},
    };
    for (const auto &c : cases) {
        const auto v = volumes.volumeOf(c.path);
        ASSERT_TRUE(v.has_value()) << c.path;
        EXPECT_EQ(v->mountPoint, QString(c.mountPoint)) << c.path;
    }
    for (const char *none : {"", "home/a", "./x.wrl", "file:///home/a", "http://host/a.wrl"})
        EXPECT_FALSE(volumes.volumeOf(none).has_value()) << none;
}

TEST(VolumeOf, NoVolumeWithoutARootMount)
{
    const Volumes volumes([] { return std::vector<MountEntry>{{"/mnt", "/dev/x", "ext4", "", false}}; });
    EXPECT_FALSE(volumes.volumeOf("/home/a").has_value());
    EXPECT_TRUE(volumes.volumeOf("/mnt/a").has_value());
}

TEST(VolumeOf, EachVolumeRemembersItsCurrentFolder)
{
    std::vector<MountEntry> mounted = sample();
    Volumes volumes([&] { return mounted; });
    const QString cwd = QDir::currentPath();
    const QString cwdVolume = volumes.volumeOf(cwd)->mountPoint;

    EXPECT_EQ(volumes.currentFolder(cwdVolume), cwd) << "the process's folder on its volume";
    const QString other = cwdVolume == "/mnt" ? "/home" : "/mnt";
    EXPECT_EQ(volumes.currentFolder(other), other) << "mount point at first";

    volumes.rememberFolder("/mnt/scenes/");
    volumes.rememberFolder("/home/ann/share/x");
    volumes.rememberFolder("relative/ignored");
    EXPECT_EQ(volumes.currentFolder("/mnt"), "/mnt/scenes");
    EXPECT_EQ(volumes.currentFolder("/home/ann/share/"), "/home/ann/share/x");

    volumes.refresh();
    EXPECT_EQ(volumes.currentFolder("/mnt"), "/mnt/scenes") << "refresh keeps mounted volumes";

    mounted.pop_back(); // /mnt unmounted, then mounted again
    volumes.refresh();
    EXPECT_EQ(volumes.find("/mnt"), nullptr);
    mounted = sample();
    volumes.refresh();
    EXPECT_EQ(volumes.currentFolder("/mnt"), cwdVolume == "/mnt" ? cwd : QString("/mnt"));
}

} // namespace
