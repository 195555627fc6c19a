// Scene opening from outside the scene list: "file://" removal, browser follow-up.
#include "FormFixture.h"

#include "Volumes.h"

#include <QDir>
#include <QFile>

namespace {

struct OpenSceneFixture : FormFixture {
    QTemporaryDir root;
    QString volA, volB;
    int fills = 0;

    void touch(const QString &path)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }

    void SetUp() override
    {
        volA = root.path() + QStringLiteral("/volA");
        volB = root.path() + QStringLiteral("/volB");
        QDir().mkpath(volA + QStringLiteral("/worlds"));
        QDir().mkpath(volB + QStringLiteral("/deep"));
        touch(volA + QStringLiteral("/worlds/one.wrl"));
        touch(volA + QStringLiteral("/worlds/two.wrl"));
        touch(volB + QStringLiteral("/deep/three.wrl"));
        touch(volB + QStringLiteral("/top.wrl"));
        create();
        // Two volumes of our own, so that a change of volume can be seen.
        const QString a = volA, b = volB;
        auto volumes = std::make_shared<Volumes>([a, b] {
            return std::vector<MountEntry>{{a, QStringLiteral("/dev/a"), QStringLiteral("ext4"), QStringLiteral("A"), false},
                                           {b, QStringLiteral("/dev/b"), QStringLiteral("ext4"), QStringLiteral("B"), false}};
        });
        form->DriveComboBox1->setVolumes(volumes);
        form->DirectoryListBox1->setVolumes(volumes);
        form->DriveComboBox1->setDrive(volA);
        form->DirectoryListBox1->setDirectory(volA + QStringLiteral("/worlds"));
        QObject::connect(form->DirectoryListBox1, &TDirectoryListBox::OnChange, [this] { ++fills; });
    }
};

} // namespace

using OpenScene_ = OpenSceneFixture;

TEST_F(OpenScene_, FileInTheFolderShownRefillsOnce)
{
    OpenScene(QStringLiteral("file://") + volA + QStringLiteral("/worlds/two.wrl"));
    EXPECT_EQ(form->Cortona1->Scene(), volA + QStringLiteral("/worlds/two.wrl"));
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(CurrentDir, volA + QStringLiteral("/worlds/"));
}

TEST_F(OpenScene_, FileOnAnotherVolumeMovesDriveAndFolderFillingTwice)
{
    OpenScene(volB + QStringLiteral("/deep/three.wrl"));
    EXPECT_EQ(form->DriveComboBox1->drive(), volB);
    EXPECT_EQ(form->DirectoryListBox1->directory(), volB + QStringLiteral("/deep"));
    EXPECT_EQ(fills, 2); // first the volume's current folder, then the file's
    EXPECT_EQ(ItemsOf(form->ListBox1), QStringList{QStringLiteral("three.wrl")});
}

TEST_F(OpenScene_, TextsThatNameNoFolderStillReachTheViewer)
{
    const QString folder = form->DirectoryListBox1->directory();
    const QString texts[] = {QStringLiteral("http://example.org/world.wrl"), QStringLiteral("relative/missing.wrl"),
                             volA + QStringLiteral("/worlds/missing.wrl")};
    for (const QString &text : texts) {
        OpenScene(text);
        EXPECT_EQ(form->Cortona1->Scene(), text);
        EXPECT_EQ(form->DirectoryListBox1->directory(), folder) << text.toStdString();
    }
    // A missing file on another volume: the drive step happens, the folder step fails.
    OpenScene(volB + QStringLiteral("/nothing/here.wrl"));
    EXPECT_EQ(form->DriveComboBox1->drive(), volB);
    EXPECT_EQ(form->DirectoryListBox1->directory(), volB);

    fills = 0;
    OpenScene(QString());
    EXPECT_TRUE(form->Cortona1->Scene().isEmpty());
    EXPECT_EQ(fills, 0);
}
