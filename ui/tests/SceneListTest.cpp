// The folder browser and the scene list: listing, picking, type-ahead, errors.
#include "FormFixture.h"

#include <QDir>
#include <QFile>

namespace {

struct SceneList : FormFixture {
    QTemporaryDir worlds;
    QString folder;

    void SetUp() override
    {
        folder = worlds.path();
        for (const char *name : {"alpha.wrl", "Beta.WRL", ".hidden.wrl", "beige.wrl", "notes.txt", "x.wrl.gz"}) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(name));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        QDir(folder).mkdir(QStringLiteral("folder.wrl"));
        create();
        form->DirectoryListBox1->setDirectory(folder);
    }
};

} // namespace

TEST_F(SceneList, ListsMatchingEntriesOfTheFolderShown)
{
    EXPECT_EQ(CurrentDir, folder + QLatin1Char('/'));
    QStringList items = ItemsOf(form->ListBox1);
    items.sort();
    EXPECT_EQ(items, (QStringList{QStringLiteral(".hidden.wrl"), QStringLiteral("Beta.WRL"), QStringLiteral("alpha.wrl"),
                                  QStringLiteral("beige.wrl"), QStringLiteral("folder.wrl")}));
}

TEST_F(SceneList, PickingByMouseKeysAndTypingShowsTheScene)
{
    const int alpha = ItemsOf(form->ListBox1).indexOf(QStringLiteral("alpha.wrl"));
    const QRect r = form->ListBox1->visualItemRect(form->ListBox1->item(alpha));
    QTest::mouseClick(form->ListBox1->viewport(), Qt::LeftButton, {}, r.center());
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + QStringLiteral("alpha.wrl"));

    form->ListBox1->setFocus();
    form->ListBox1->setCurrentRow(0);
    QTest::keyClick(form->ListBox1, Qt::Key_Down);
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + form->ListBox1->item(1)->text());

    // "be" picks the first entry starting with it, letter case aside; a pause restarts.
    QTest::keyClicks(form->ListBox1, QStringLiteral("be"));
    const QString picked = form->ListBox1->currentItem()->text();
    EXPECT_TRUE(picked.startsWith(QStringLiteral("be"), Qt::CaseInsensitive));
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + picked);
    QTest::keyClicks(form->ListBox1, QStringLiteral("i"));
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + QStringLiteral("beige.wrl"));
    QTest::qWait(550);
    QTest::keyClicks(form->ListBox1, QStringLiteral("a"));
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + QStringLiteral("alpha.wrl"));

    // A Backspace that empties the search text shows the first entry.
    QTest::keyClick(form->ListBox1, Qt::Key_Backspace);
    EXPECT_EQ(form->ListBox1->currentRow(), 0);
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + form->ListBox1->item(0)->text());
}

TEST_F(SceneList, BackspaceInEmptyListReportsIndexOutOfBounds)
{
    QTemporaryDir empty;
    form->DirectoryListBox1->setDirectory(empty.path());
    EXPECT_EQ(form->ListBox1->count(), 0);
    const QString before = form->Cortona1->Scene();
    form->ListBox1->setFocus();
    const QString text = TextOfModalBox([&] { QTest::keyClick(form->ListBox1, Qt::Key_Backspace); });
    EXPECT_EQ(text, QStringLiteral("List index out of bounds (-1)."));
    EXPECT_EQ(form->Cortona1->Scene(), before);
}

TEST_F(SceneList, PickedEntryDeletedMeanwhileIsStillGiven)
{
    QFile::remove(folder + QStringLiteral("/alpha.wrl"));
    const int alpha = ItemsOf(form->ListBox1).indexOf(QStringLiteral("alpha.wrl"));
    form->ListBox1->setCurrentRow(alpha);
    form->ListBox1Click();
    EXPECT_EQ(form->Cortona1->Scene(), CurrentDir + QStringLiteral("alpha.wrl"));
}
