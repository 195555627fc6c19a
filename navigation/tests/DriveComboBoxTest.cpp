#include "DriveComboBox.h"

#include "FakeMounts.h"

#include <QTest>
#include <gtest/gtest.h>

namespace {

class DriveComboBoxTest : public WidgetOnFakeMounts<TDriveComboBox, &TDriveComboBox::drive>
{
protected:
    TDriveComboBox &combo = widget;
};

TEST_F(DriveComboBoxTest, ListsVolumesAndStartsOnTheCurrentFolders)
{
    ASSERT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.itemText(0), "/ [sda1]");
    EXPECT_EQ(combo.itemText(1), fake.a + " [STICK]");
    EXPECT_EQ(combo.itemText(2), fake.b + " [server:/export]");
    for (int i = 0; i < combo.count(); ++i)
        EXPECT_FALSE(combo.itemIcon(i).isNull());
    EXPECT_EQ(combo.drive(), fake.a);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(DriveComboBoxTest, SetDriveEmitsNestedOnlyOnChange)
{
    during([&] { combo.setDrive(fake.b); });
    EXPECT_EQ(seen, QStringList{fake.b + " (nested)"});
    EXPECT_EQ(combo.currentIndex(), 2);
    combo.setDrive(fake.b + "/");
    combo.setDriveOf(fake.b + "/scenes/x.wrl");
    EXPECT_EQ(seen.size(), 1) << "writing the selected volume does nothing";

    during([&] { combo.setDriveOf(fake.a + "/start/missing.wrl"); });
    EXPECT_EQ(seen.last(), fake.a + " (nested)");
    combo.setDriveOf("/etc");
    EXPECT_EQ(combo.drive(), "/");
    EXPECT_EQ(seen.size(), 3);
}

TEST_F(DriveComboBoxTest, UnknownVolumesAndTextsWithoutOneThrow)
{
    ExpectError([&] { combo.setDrive("/nowhere"); }, "Cannot open drive /nowhere");
    ExpectError([&] { combo.setDrive(fake.a + "/start"); }, "Cannot open drive " + fake.a + "/start");
    for (const QString text : {"start/f.wrl", "file:///etc", "http://host/a.wrl", ""})
        ExpectError([&] { combo.setDriveOf(text); }, "Cannot open drive " + text);
    EXPECT_EQ(combo.drive(), fake.a);
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_TRUE(seen.isEmpty());
}

TEST_F(DriveComboBoxTest, UserPickEmitsOnChange)
{
    QTest::keyClick(&combo, Qt::Key_Down);
    EXPECT_EQ(seen, QStringList{fake.b});
    QTest::keyClick(&combo, Qt::Key_Down); // already the last entry
    QTest::keyClick(&combo, Qt::Key_Up);
    EXPECT_EQ(seen, QStringList({fake.b, fake.a}));
}

TEST_F(DriveComboBoxTest, OpeningTheListShowsVolumesAsMountedNow)
{
    combo.setDrive(fake.b);
    seen.clear();
    fake.mounts.push_back({fake.top + "/c", "/dev/sr0", "iso9660", "DISC", false});
    combo.showPopup();
    combo.hidePopup();
    ASSERT_EQ(combo.count(), 4);
    EXPECT_EQ(combo.itemText(3), fake.top + "/c [DISC]");
    EXPECT_EQ(combo.drive(), fake.b);
    EXPECT_TRUE(seen.isEmpty());

    fake.mounts.erase(fake.mounts.begin() + 2); // the selected volume goes away
    combo.showPopup();
    combo.hidePopup();
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.drive(), fake.a) << "back on the volume of the current folder";
    EXPECT_EQ(seen, QStringList{fake.a});
}

} // namespace
