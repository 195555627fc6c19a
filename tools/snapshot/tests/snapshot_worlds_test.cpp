// Small worlds through the snapshot path (read, prepare, render offscreen), checked at pixels.
#include "Snapshot.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vistaro::snapshot;

namespace {

// Requests here set no background, so this must equal the default in Request.
const QColor kViewerBackground(0xC0, 0xDC, 0xC0);

// The largest difference in one channel, not the sum; alpha is ignored.
int distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

class SnapshotWorlds : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // Returns the full path. Leaving the scope closes f, so the text is on disk before the world
    // is read.
    QString write(const QString &name, const QByteArray &text)
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }

    // Adds the VRML 2.0 header and overwrites the same world.wrl on each call. The default
    // viewpoint 1 also suits a world without any: staging then fits the view to its bounds.
    QImage snap(const QByteArray &world, int viewpoint = 1, QSize size = QSize(64, 64), double time = 0)
    {
        Request r;
        r.world = write("world.wrl", "#VRML V2.0 utf8\n" + world);
        r.output = dir.filePath("out.png");
        r.size = size;
        r.viewpoint = viewpoint;
        r.time = time;
        QImage img;
        QString error;
        QStringList log;
        EXPECT_TRUE(renderWorld(r, img, error, log)) << error.toStdString();
        return img;
    }
};

} // namespace

// A black diffuse with a red emissive colour does not depend on the lights, so the centre can be
// compared exactly. The fitted view leaves a margin, which keeps the corner clear.
TEST_F(SnapshotWorlds, RedBoxInTheMiddleViewerColourInTheCorner)
{
    QImage img = snap("Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }"
                      " geometry Box {} }");
    EXPECT_EQ(img.pixelColor(32, 32), QColor(255, 0, 0));
    EXPECT_EQ(img.pixelColor(0, 0), kViewerBackground);
}

TEST_F(SnapshotWorlds, ViewpointChoiceAndDefaultView)
{
    // A white box at x = 5; viewpoint 2 looks at it, viewpoint 1 and the default view do not.
    const QByteArray world = "Viewpoint { position 0 0 10 }\n"
                             "Viewpoint { position 5 0 10 }\n"
                             "Transform { translation 5 0 0 children Shape { geometry Box {} } }";
    // From z = 10 the box covers x from 4 to 6, well off the centre line of viewpoint 1.
    EXPECT_EQ(snap(world, 1).pixelColor(32, 32), kViewerBackground);
    // Without an Appearance a shape is drawn unlit and white, so no tolerance is needed.
    EXPECT_EQ(snap(world, 2).pixelColor(32, 32), QColor(255, 255, 255));
    EXPECT_EQ(snap("Transform { translation 0 0 -5 children Shape { geometry Box {} } }", 0).pixelColor(32, 32),
              QColor(255, 255, 255));
}

TEST_F(SnapshotWorlds, DirectionalLightInAGroupLightsOnlyThatGroup)
{
    // Two quads facing the viewer; the light inside the left group shines on them head on.
    const QByteArray quad = "Shape { appearance Appearance { material Material { diffuseColor 1 1 1 } } "
                            "geometry IndexedFaceSet { coord Coordinate { point [-1 -1 0, 1 -1 0, 1 1 0, -1 1 0] } "
                            "coordIndex [0 1 2 3] } }";
    // The headlight is off because it would light both quads and hide a light leaking out of its
    // group.
    QImage img = snap("NavigationInfo { headlight FALSE }\n"
                      "Transform { translation -2 0 0 children [ DirectionalLight { direction 0 0 -1 } " +
                      quad + " ] }\nTransform { translation 2 0 0 children " + quad + " }");
    // The world is symmetric about x = 0, so the fitted view puts one quad in each half of the
    // picture.
    EXPECT_EQ(img.pixelColor(16, 32), QColor(255, 255, 255));
    EXPECT_EQ(img.pixelColor(48, 32), QColor(0, 0, 0));
}

TEST_F(SnapshotWorlds, PixelTextureCornersAndBackgroundGradient)
{
    QImage img = snap("Viewpoint {}\n" // the picture's corners are laid out for the eye at 0 0 10
                      "Background { skyColor [0 0 1, 1 1 1] skyAngle [1.5708] }\n"
                      "Shape { appearance Appearance { texture PixelTexture { image 2 2 3 0xFF0000 0x00FF00 0x0000FF "
                      "0xFFFFFF repeatS FALSE repeatT FALSE } } geometry IndexedFaceSet { coord Coordinate { "
                      "point [-2 -2 0, 2 -2 0, 2 2 0, -2 2 0] } coordIndex [0 1 2 3] } }");
    // The eye at z = 10 sees about 4.14 units each way, or 7.7 pixels a unit, so the quad spans
    // roughly pixels 16 to 48 and these four lie near its corners. Image rows run down while
    // PixelTexture rows run up, so the first value, red, is at the bottom left. Without repeat,
    // the edges do not blend with the opposite side.
    EXPECT_LE(distance(img.pixelColor(20, 44), Qt::red), 12);
    EXPECT_LE(distance(img.pixelColor(44, 44), Qt::green), 12);
    EXPECT_LE(distance(img.pixelColor(20, 20), Qt::blue), 12);
    EXPECT_LE(distance(img.pixelColor(44, 20), Qt::white), 12);
    // The sky, not the viewer's colour, shows at the top: bluer than at the horizon.
    QColor top = img.pixelColor(2, 0), horizon = img.pixelColor(2, 31);
    // The top row looks about 21 degrees above the horizon, some three quarters of the way from
    // blue to white, so red is near 195 there against 255 at the horizon.
    EXPECT_LT(top.red(), horizon.red() - 20);
    // Both sky colours have full blue, while the viewer's colour has only 0xC0.
    EXPECT_EQ(top.blue(), 255);
}

TEST_F(SnapshotWorlds, TextDrawsCentredGlyphs)
{
    // "MIDDLE" centres the string on x = 0: ink on both sides of the centre line, none far out.
    QImage img = snap("Viewpoint {} Shape { geometry Text { string \"HH\" fontStyle FontStyle { size 2 justify \"MIDDLE\" } } }",
                      1, QSize(128, 128));
    int left = 0, right = 0, far = 0;
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 128; ++x) {
            // Only pure white counts, so the blended pixels at glyph edges are left out.
            if (img.pixelColor(x, y) != QColor(255, 255, 255)) continue;
            (x < 64 ? left : right)++;
            if (x < 20 || x > 108) ++far;
        }
    EXPECT_GT(left, 40);
    EXPECT_GT(right, 40);
    // The sides may differ by less than half their mean: 100 and 70 pass (30 against 42), 100 and
    // 60 do not (40 against 40).
    EXPECT_LT(std::abs(left - right), (left + right) / 4);
    EXPECT_EQ(far, 0);
}

// The looping TimeSensor drives the script through a ROUTE, and the done flag keeps later ticks
// from adding more boxes.
TEST_F(SnapshotWorlds, NodesAScriptCreatedAreDrawnAtTheirTime)
{
    // The nodes come from createVrmlFromString: they must still be whole when the world
    // is drawn after the simulation.
    const QByteArray world =
        "Viewpoint { position 0 0 10 }\n"
        "DEF G Group { }\n"
        "DEF C TimeSensor { loop TRUE }\n"
        "DEF P Script { eventIn SFTime tick eventOut MFNode out field SFBool done FALSE\n"
        "  url \"javascript: function tick(t) { if (!done) { done = true; out = Browser.createVrmlFromString("
        "'Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }"
        " geometry Box { size 3 3 3 } }'); } }\" }\n"
        "ROUTE C.time TO P.tick\n"
        "ROUTE P.out TO G.addChildren\n";
    // The same world at two times: at 0 the box is not there yet, at 0.5 it has been made and
    // added to G. The first check shows that the second one's red comes from the script.
    EXPECT_EQ(snap(world, 1, QSize(64, 64), 0.0).pixelColor(32, 32), kViewerBackground);
    EXPECT_EQ(snap(world, 1, QSize(64, 64), 0.5).pixelColor(32, 32), QColor(255, 0, 0));
}

TEST_F(SnapshotWorlds, UnreadableWorldIsAnErrorWithAReason)
{
    Request r;
    // The body is valid, so the version in the header is what fails.
    r.world = write("bad.wrl", "#VRML V3.0 utf8\nGroup {}");
    r.output = dir.filePath("out.png");
    QImage img;
    QString error;
    QStringList log;
    EXPECT_FALSE(renderWorld(r, img, error, log));
    EXPECT_TRUE(error.contains("bad.wrl")) << error.toStdString();
    // A file that does not exist must come back as false too.
    r.world = dir.filePath("missing.wrl");
    EXPECT_FALSE(renderWorld(r, img, error, log));
}

TEST(SnapshotArguments, ParsesOptionsAndRejectsBadOnes)
{
    Request r;
    QString error;
    ASSERT_TRUE(parseArguments({"--size", "320x200", "--viewpoint", "3", "a.wrl", "b.png"}, r, error));
    EXPECT_EQ(r.size, QSize(320, 200));
    EXPECT_EQ(r.viewpoint, 3);
    EXPECT_EQ(r.world, "a.wrl");
    EXPECT_EQ(r.output, "b.png");
    // In turn: a size without a height, a missing output, a negative viewpoint and an unknown
    // option.
    for (const QStringList &bad : {QStringList{"--size", "320", "a.wrl", "b.png"}, QStringList{"a.wrl"},
                                   QStringList{"--viewpoint", "-1", "a.wrl", "b.png"}, QStringList{"--zoom", "a", "b"}}) {
        Request r2;
        EXPECT_FALSE(parseArguments(bad, r2, error)) << bad.join(' ').toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST_F(SnapshotWorlds, Vrml1WorldDrawsThroughTheSameEngine)
{
    // Its camera, a material scoped by Separators and a translation in force after one.
    Request r;
    // The inner Separator ends before the Translation, so the red cube stays at the origin and its
    // material does not reach the second cube, which moves to x = 2.5.
    r.world = write("old.wrl", "#VRML V1.0 ascii\n"
                               "Separator {\n"
                               "  PerspectiveCamera { position 0 0 6 }\n"
                               "  Separator { Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } Cube {} }\n"
                               "  Translation { translation 2.5 0 0 }\n"
                               "  Material { diffuseColor 0 0 0 emissiveColor 0 0 1 }\n"
                               "  Cube {}\n"
                               "}\n");
    r.output = dir.filePath("out.png");
    r.size = QSize(64, 64);
    // The PerspectiveCamera counts as the first viewpoint, so the view is not fitted.
    r.viewpoint = 1;
    QImage img;
    QString error;
    QStringList log;
    ASSERT_TRUE(renderWorld(r, img, error, log)) << error.toStdString();
    EXPECT_EQ(img.pixelColor(32, 32), QColor(255, 0, 0));
    // At the cubes' front faces, 5 from the eye, the view reaches about 2.07 to each side. Pixel
    // 60 is then at x = 1.84, on the blue cube, which starts at 1.5; pixel 2 is at -1.9, past the
    // red cube's edge at -1.
    EXPECT_EQ(img.pixelColor(60, 32), QColor(0, 0, 255));
    EXPECT_EQ(img.pixelColor(2, 32), kViewerBackground);
}
