#include "DirectoryListBox.h"

#include "FakeMounts.h"

#include <QTest>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class DirectoryListBoxTest
    : public WidgetOnFakeMounts<TDirectoryListBox, &TDirectoryListBox::directory>
{
protected:
    QStringList texts() const
    {
        QStringList out;
        for (int i = 0; i < box.count(); ++i)
            out << box.item(i)->text();
        return out;
    }
    int rowOf(const QString &path) const
    {
        for (int i = 0; i < box.count(); ++i)
            if (box.itemPath(i) == path)
                return i;
        return -1;
    }

    TDirectoryListBox &box = widget;
};

TEST_F(DirectoryListBoxTest, ShowsChainThenSortedSubfolders)
{
    const QString start = fake.a + "/start";
    EXPECT_EQ(box.directory(), start);
    QStringList chain = start.split('/', Qt::SkipEmptyParts);
    chain.prepend("/");
    EXPECT_EQ(texts(), chain + QStringList({"Alpha", "beta", "gamma"}));
    EXPECT_EQ(box.currentRow(), chain.size() - 1) << "the current folder is selected";
    for (int i = 0; i < box.count(); ++i)
        EXPECT_EQ(box.item(i)->data(TDirectoryListBox::LevelRole).toInt(),
                  std::min<int>(i, chain.size()))
            << box.itemPath(i);
    EXPECT_EQ(box.itemPath(0), "/");
    EXPECT_EQ(box.itemPath(chain.size() - 1), start);
    EXPECT_EQ(box.itemPath(chain.size()), start + "/Alpha");

    box.setDirectory("/");
    EXPECT_EQ(box.directory(), "/");
    EXPECT_EQ(box.item(0)->text(), "/");
    EXPECT_EQ(box.currentRow(), 0);
    EXPECT_EQ(rowOf("/" + fake.top.section('/', 1, 1)), texts().indexOf(fake.top.section('/', 1, 1)));
}

TEST_F(DirectoryListBoxTest, SetDirectoryResolvesFilesFoldersAndRelativeTexts)
{
    const QString start = fake.a + "/start";
    during([&] { box.setDirectory(start + "/f.wrl"); });
    EXPECT_EQ(seen, QStringList{start + " (nested)"}) << "a file in the shown folder still moves";

    box.setDirectory(start + "/");
    box.setDirectory(start);
    box.setDirectory("");
    EXPECT_EQ(seen.size(), 1) << "the folder shown, or nothing, does not move";

    box.setDirectory(start + "/beta");
    EXPECT_EQ(box.directory(), start + "/beta");
    box.setDirectory("gamma"); // relative to the process's folder, not to the one shown
    EXPECT_EQ(box.directory(), start + "/gamma");
    box.setDirectory(start + "/beta/../Alpha/");
    EXPECT_EQ(box.directory(), start + "/Alpha");

    ASSERT_EQ(symlink((start + "/beta").toLocal8Bit().constData(),
                      (fake.top + "/link").toLocal8Bit().constData()), 0);
    box.setDirectory(fake.top + "/link");
    EXPECT_EQ(box.directory(), start + "/beta") << "the real folder is shown";
    EXPECT_EQ(seen.size(), 5);
}

TEST_F(DirectoryListBoxTest, SetDirectoryErrorsLeaveTheListAlone)
{
    const QStringList before = texts();
    const QString start = fake.a + "/start";
    for (const QString &text : {start + "/missing", start + "/none.wrl", QString("missing/x"),
                                "file://" + start, QString("http://host/a.wrl")})
        ExpectError([&] { box.setDirectory(text); }, "Cannot open folder " + text);
    EXPECT_EQ(box.directory(), start);
    EXPECT_EQ(texts(), before);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(DirectoryListBoxTest, SetDriveGoesToEachVolumesCurrentFolder)
{
    box.setDirectory(fake.a + "/start/beta");
    seen.clear();

    during([&] { box.setDrive(fake.b); });
    EXPECT_EQ(seen, QStringList{fake.b + " (nested)"}) << "mount point at first, handler nested";
    box.setDrive(fake.b + "/");
    EXPECT_EQ(seen.size(), 1) << "same volume: nothing";

    box.setDirectory(fake.b + "/scenes");
    box.setDrive(fake.a);
    EXPECT_EQ(box.directory(), fake.a + "/start/beta");
    box.setDrive("/");
    EXPECT_EQ(box.directory(), "/");
    box.setDrive(fake.b);
    EXPECT_EQ(box.directory(), fake.b + "/scenes");

    // A remembered folder that is gone falls back to the mount point.
    box.setDrive(fake.a);
    ASSERT_TRUE(QDir(fake.b + "/scenes").removeRecursively());
    box.setDrive(fake.b);
    EXPECT_EQ(box.directory(), fake.b);
}

TEST_F(DirectoryListBoxTest, SetDriveRefusesVolumesThatCannotBeEntered)
{
    const QString start = fake.a + "/start";
    ExpectError([&] { box.setDrive("/nowhere"); }, "Cannot open drive /nowhere");

    fake.mounts.push_back({"/no/such/mount", "/dev/sdz1", "ext4", "", false});
    ExpectError([&] { box.setDrive("/no/such/mount"); }, "Cannot open drive /no/such/mount");

    fake.mounts.erase(fake.mounts.begin() + 2); // b unmounted, its folder still there
    ExpectError([&] { box.setDrive(fake.b); }, "Cannot open drive " + fake.b);

    EXPECT_EQ(box.directory(), start);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(DirectoryListBoxTest, ActivatingAnEntryMovesThere)
{
    box.resize(300, 800);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const QString start = fake.a + "/start";
    const int alpha = rowOf(start + "/Alpha");
    ASSERT_GE(alpha, 0);
    const QPoint at = box.visualItemRect(box.item(alpha)).center();
    QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, at); // a real double-click starts with a press
    QTest::mouseDClick(box.viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(seen, QStringList{start + "/Alpha"});

    box.setCurrentRow(rowOf(fake.a));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.directory(), fake.a);

    box.setCurrentRow(rowOf(fake.a));
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(seen.size(), 2) << "the folder shown is no move";
}

TEST_F(DirectoryListBoxTest, VanishedOrUnreadableFolderShowsOnlyItsChain)
{
    const QString start = fake.a + "/start";
    ASSERT_TRUE(QDir(start).removeRecursively());
    box.setCurrentRow(box.count() - 1);
    QTest::keyClick(&box, Qt::Key_Return); // re-reads the listing
    EXPECT_EQ(box.item(box.count() - 1)->text(), "start");
    EXPECT_EQ(box.directory(), start);

    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits do not hide folder contents";
    QDir(fake.b).mkpath("locked/inner");
    ASSERT_EQ(chmod((fake.b + "/locked").toLocal8Bit().constData(), 0), 0);
    box.setDirectory(fake.b + "/locked");
    EXPECT_EQ(box.item(box.count() - 1)->text(), "locked");
    chmod((fake.b + "/locked").toLocal8Bit().constData(), 0755);
}

} // namespace
