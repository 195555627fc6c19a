#include "SceneListing.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>

TEST(ListScenes, MatchesWrlNamesInDirectoryOrder)
{
    QTemporaryDir dir;
    QDir root(dir.path());
    for (const char *name : {"a.wrl", "B.WRL", "c.Wrl", ".hidden.wrl", "notes.txt", "x.wrl.gz",
                             "wrl", "d.vrml", "e.wrl "}) {
        QFile f(root.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name;
    }
    ASSERT_TRUE(root.mkdir("folder.wrl"));
    ASSERT_TRUE(root.mkdir("plain"));

    // The expected order is whatever the file system hands out.
    QStringList expected;
    DIR *d = opendir(QFile::encodeName(dir.path()).constData());
    ASSERT_NE(d, nullptr);
    while (const dirent *e = readdir(d)) {
        const QString n = QFile::decodeName(e->d_name);
        if (n == "a.wrl" || n == "B.WRL" || n == "c.Wrl" || n == ".hidden.wrl" || n == "folder.wrl")
            expected << n;
    }
    closedir(d);

    EXPECT_EQ(ListScenes(dir.path()), expected);
    EXPECT_EQ(ListScenes(dir.path() + "/"), expected);
}

TEST(ListScenes, MissingFolderOrFileGivesNothing)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("only.wrl"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    EXPECT_TRUE(ListScenes(dir.filePath("missing")).isEmpty());
    EXPECT_TRUE(ListScenes(dir.filePath("only.wrl")).isEmpty());
    EXPECT_TRUE(ListScenes("").isEmpty());
}
