// Files dropped onto the viewer (or the scene list) open through scene opening.
#include "FormFixture.h"

#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace {

struct Drops : FormFixture {
    QTemporaryDir dir;
    QString file, second;

    void SetUp() override
    {
        QDir().mkpath(dir.path() + QStringLiteral("/sub dir"));
        file = dir.path() + QStringLiteral("/sub dir/scene file.any");
        second = dir.path() + QStringLiteral("/other.wrl");
        for (const QString &p : {file, second}) {
            QFile f(p);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        create();
    }

    // Delivers a drop to `target` the way a file manager does; returns whether it was taken.
    bool drop(QWidget *target, const QList<QUrl> &urls)
    {
        QMimeData data;
        data.setUrls(urls);
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &dropEvent);
        return dropEvent.isAccepted();
    }
};

} // namespace

TEST_F(Drops, FirstFileOpensWhateverItsExtensionAndTheBrowserFollows)
{
    EXPECT_TRUE(drop(form->Cortona1, {QUrl::fromLocalFile(file), QUrl::fromLocalFile(second)}));
    EXPECT_EQ(form->Cortona1->Scene(), file);
    EXPECT_EQ(form->DirectoryListBox1->directory(), dir.path() + QStringLiteral("/sub dir"));
}

TEST_F(Drops, FoldersAndMissingFilesOpenNothing)
{
    const QString before = form->Cortona1->Scene();
    drop(form->Cortona1, {QUrl::fromLocalFile(dir.path())});
    drop(form->Cortona1, {QUrl::fromLocalFile(dir.path() + QStringLiteral("/gone.wrl"))});
    drop(form->Cortona1, {QUrl(QStringLiteral("http://example.org/a.wrl"))});
    EXPECT_EQ(form->Cortona1->Scene(), before);
}

TEST_F(Drops, DropOnTheSceneListOpensToo)
{
    drop(form->ListBox1->viewport(), {QUrl::fromLocalFile(second)});
    EXPECT_EQ(form->Cortona1->Scene(), second);
}
