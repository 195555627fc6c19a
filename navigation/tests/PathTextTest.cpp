#include "Paths.h"

#include <QDir>
#include <gtest/gtest.h>

TEST(PathText, FolderPathEndsWithSlashOnlyAtRoot)
{
    const struct
    {
        const char *in, *folder, *slashed;
    } cases[] = {
        {"/", "/", "/"},
        {"//", "/", "/"},
        {"/home/", "/home", "/home/"},
        {"/home//user///", "/home/user", "/home/user/"},
        {"/home/./user/../x", "/home/x", "/home/x/"},
        {"/home", "/home", "/home/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(FolderPath(c.in), QString(c.folder)) << c.in;
        EXPECT_EQ(WithTrailingSlash(c.in), QString(c.slashed)) << c.in;
    }
}

TEST(PathText, CurrentDirAndAbsolutePaths)
{
    const QString cwd = QDir::currentPath();
    EXPECT_TRUE(ProcessCurrentDir().endsWith('/'));
    EXPECT_EQ(FolderPath(ProcessCurrentDir()), FolderPath(cwd));
    EXPECT_EQ(AbsolutePath("sub/../x.wrl"), QDir::cleanPath(cwd + "/x.wrl"));
    EXPECT_EQ(AbsolutePath("/a/b/.."), "/a");
}

TEST(PathText, RecognisesUrlsAndFolderPrefixes)
{
    for (const char *url : {"http://host/x.wrl", "file:///tmp", "FILE:/tmp", "git+ssh://h/r"})
        EXPECT_TRUE(IsUrl(url)) << url;
    for (const char *path : {"/tmp/x.wrl", "x.wrl", "a:b", "c://", "./http://x"})
        EXPECT_FALSE(IsUrl(path)) << path;

    EXPECT_TRUE(IsUnderFolder("/home", "/home"));
    EXPECT_TRUE(IsUnderFolder("/home/a", "/home"));
    EXPECT_FALSE(IsUnderFolder("/home2", "/home"));
    EXPECT_FALSE(IsUnderFolder("/hom", "/home"));
    EXPECT_TRUE(IsUnderFolder("/anything", "/"));
}
