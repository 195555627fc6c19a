// Whole folders in one process: names of the pictures, and a run that keeps going past
// a bad world.
#include "Snapshot.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vistaro::snapshot;

// The number counts names that match without regard to case, while each keeps its own spelling:
// the third part becomes Part-3. World suffixes are dropped, compressed ones included, but a name
// that is nothing but a suffix stays whole.
TEST(SnapshotBatch, EachPictureIsNamedAfterItsWorldAndNoneIsOverwritten)
{
    const QStringList worlds = {"/a/part.wrl", "/b/part.wrl", "/c/Part.WRL", "/d/board.wrl.gz",
                                "/e/scene.wrz", "/f/.wrl", "/g/noext"};
    const QStringList names = outputNames("/out", worlds);
    const QStringList expected = {"/out/part.png",  "/out/part-2.png", "/out/Part-3.png", "/out/board.png",
                                  "/out/scene.png", "/out/.wrl.png",   "/out/noext.png"};
    EXPECT_EQ(names, expected);
}

TEST(SnapshotBatch, ArgumentsOfTheBatchForm)
{
    Request r;
    QString error;
    ASSERT_TRUE(parseArguments({"--size", "64x48", "--out-dir", "pics", "a.wrl", "b.wrl", "c.wrl"}, r, error));
    EXPECT_EQ(r.outDir, QStringLiteral("pics"));
    EXPECT_EQ(r.worlds, (QStringList{"a.wrl", "b.wrl", "c.wrl"}));
    EXPECT_EQ(r.size, QSize(64, 48));
    Request none;
    // An output folder without a single world is refused.
    EXPECT_FALSE(parseArguments({"--out-dir", "pics"}, none, error));
}

TEST(SnapshotBatch, KeepsGoingPastBadWorldsAndSaysSo)
{
    QTemporaryDir dir;
    // The file is flushed and closed when f goes out of scope, before the tool starts.
    auto write = [&](const char *name, const QByteArray &text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    };
    QStringList args = {"--size", "40x30", "--out-dir", dir.filePath("out")};
    for (int i = 0; i < 12; ++i)
        args << write(qPrintable(QStringLiteral("box%1.wrl").arg(i)), "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    // Four option arguments come first, so index 6 puts the bad world between box1 and box2. Good
    // worlds on both sides show that the run goes on after it.
    args.insert(6, write("broken.wrl", "not a world\n"));
    // Never created, so this one fails at opening rather than at parsing.
    args << dir.filePath("missing.wrl");

    QProcess p;
    p.start(QStringLiteral(SNAPSHOT_TOOL), args);
    ASSERT_TRUE(p.waitForFinished(120000));
    // One failure is enough for exit code 1, even with twelve pictures written.
    EXPECT_EQ(p.exitCode(), 1); // some worlds failed
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    EXPECT_TRUE(err.contains("broken.wrl")) << err.toStdString();
    EXPECT_TRUE(err.contains("missing.wrl")) << err.toStdString();
    EXPECT_FALSE(err.contains("\r")) << "no progress line into a pipe";
    for (int i = 0; i < 12; ++i) {
        const QImage image(dir.filePath(QStringLiteral("out/box%1.png").arg(i)));
        EXPECT_EQ(image.size(), QSize(40, 30)) << i;
    }
    // A failed world leaves no picture behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("out/broken.png")));
}
