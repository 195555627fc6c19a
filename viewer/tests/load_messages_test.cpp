// What a load tells the console: the reader's problems with file:line:column, and
// the reason when nothing could be read.
#include "NetworkFetcher.h"
#include "SceneLoader.h"
#include "TempWorlds.h"
#include "render/PreparedScene.h"

#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace vistaro::viewer;

namespace {

struct Loaded {
    std::shared_ptr<LoadResult> result;
    QStringList texts;
    int errors = 0, warnings = 0;
};

Loaded load(const QString &url)
{
    LoadProgress progress;
    Loaded out;
    out.result = loadWorld(url, std::make_shared<NetworkThread>(), nullptr, progress);
    for (const ConsoleEntry &e : out.result->messages) {
        out.texts << e.text;
        out.errors += e.kind == ConsoleEntry::Kind::Error;
        out.warnings += e.kind == ConsoleEntry::Kind::Warning;
    }
    return out;
}

} // namespace

TEST(LoadMessages, ProblemsCarryFileLineAndColumn)
{
    const TempWorlds worlds;
    const Loaded loaded =
        load(worlds.write("bad.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n  Frobnicate { size 1 }\n"));
    ASSERT_TRUE(loaded.result->success);
    ASSERT_TRUE(loaded.result->prepared);
    EXPECT_EQ(loaded.result->prepared->items.size(), 1u); // the Box still drawn
    EXPECT_GE(loaded.warnings + loaded.errors, 1);
    const QString joined = loaded.texts.join('\n');
    EXPECT_TRUE(joined.contains("bad.wrl:3:3")) << qPrintable(joined);
    EXPECT_TRUE(joined.contains("Frobnicate")) << qPrintable(joined);
}

TEST(LoadMessages, NothingReadableSaysWhy)
{
    const TempWorlds worlds;
    const Loaded missing = load(worlds.path("gone.wrl"));
    EXPECT_FALSE(missing.result->success);
    EXPECT_FALSE(missing.result->scene);
    ASSERT_EQ(missing.errors, 1);
    EXPECT_TRUE(missing.texts.front().contains("gone.wrl")) << qPrintable(missing.texts.front());

    const Loaded old = load(worlds.write("old.wrl", "#VRML V3.0 utf8\nGroup {}\n"));
    EXPECT_FALSE(old.result->success);
    EXPECT_GE(old.errors, 1);

    // A FIFO would hold the load thread until someone writes to it; a device never ends.
    const QString fifo = worlds.path("pipe.wrl");
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString &url : {fifo, QStringLiteral("/dev/zero")}) {
        const Loaded odd = load(url);
        EXPECT_FALSE(odd.result->success);
        ASSERT_EQ(odd.errors, 1);
        EXPECT_TRUE(odd.texts.front().contains("not a regular file")) << qPrintable(odd.texts.front());
    }
}

TEST(LoadMessages, GeometryProblemsNameTheGeometryNodeOthersSayJustWhat)
{
    const TempWorlds worlds;
    const Loaded loaded = load(worlds.write("faces.wrl", "#VRML V2.0 utf8\n"
                                                         "Shape { appearance Appearance { texture ImageTexture { url \"gone.png\" } }\n"
                                                         "  geometry IndexedFaceSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
                                                         "    coordIndex [ 0 1 2 -1, 0 1 5 -1 ] } }\n"));
    ASSERT_TRUE(loaded.result->success);
    EXPECT_EQ(loaded.errors, 0);
    EXPECT_EQ(loaded.warnings, 2);
    EXPECT_TRUE(loaded.texts.contains("faces.wrl:3:12: IndexedFaceSet face 1: coordIndex 5 out of range (3 points)"))
        << qPrintable(loaded.texts.join('\n'));
    EXPECT_EQ(loaded.texts.filter(QRegularExpression("^cannot load texture .*gone\\.png")).size(), 1)
        << qPrintable(loaded.texts.join('\n'));
}
