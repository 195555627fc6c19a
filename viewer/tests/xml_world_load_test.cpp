// An X3D XML world opened by the viewer: read where it lies in the loader's own bytes
// (values as XML means them, problems at their lines), and the file left as it was.
#include "NetworkFetcher.h"
#include "SceneLoader.h"
#include "TempWorlds.h"
#include "render/PreparedScene.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace vistaro::viewer;

TEST(XmlWorldLoad, ReadInPlaceAndTheFileUntouched)
{
    const TempWorlds worlds;
    const QByteArray text = "<?xml version='1.0'?>\n<X3D version='3.3'><Scene>\n"
                            "<WorldInfo title='a &amp; b'/>\n"
                            "<Shape><IndexedFaceSet coordIndex='0 1 2 -1'>"
                            "<Coordinate point='0 0 0,&#10;1 0 0, 0 1 0'/></IndexedFaceSet></Shape>\n"
                            "<Frobnicate/>\n</Scene></X3D>\n";
    const QString path = worlds.write("world.x3d", text);
    LoadProgress progress;
    const auto result = loadWorld(path, std::make_shared<NetworkThread>(), nullptr, progress);
    ASSERT_TRUE(result->success);
    ASSERT_TRUE(result->prepared);
    ASSERT_EQ(result->prepared->items.size(), 1u);
    EXPECT_EQ(result->prepared->items[0].mesh->primitiveCount(), 1u);
    QStringList messages;
    for (const ConsoleEntry &e : result->messages) messages << e.text;
    EXPECT_TRUE(messages.join('\n').contains("world.x3d:5:")) << qPrintable(messages.join('\n'));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), text);
}
