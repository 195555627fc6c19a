// The first view of a world without a Viewpoint shows the whole world; --standard-camera
// keeps the standard's eye at 0 0 10 for comparison with other browsers.
#include "Snapshot.h"

#include <QColor>
#include <QFile>
#include <QRect>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vistaro::snapshot;

namespace {

const QColor kViewerBackground(0xC0, 0xDC, 0xC0);

// The smallest rectangle round everything drawn.
QRect drawn(const QImage &img)
{
    QRect r;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixelColor(x, y) != kViewerBackground) r |= QRect(x, y, 1, 1);
    return r;
}

QImage snap(const QByteArray &world, bool standardCamera, int viewpoint = 1)
{
    QTemporaryDir dir;
    QFile f(dir.filePath("world.wrl"));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("#VRML V2.0 utf8\n" + world);
    f.close();
    Request r;
    r.world = f.fileName();
    r.output = dir.filePath("out.png");
    r.size = QSize(320, 240);
    r.viewpoint = viewpoint;
    r.standardCamera = standardCamera;
    QImage img;
    QString error;
    QStringList log;
    EXPECT_TRUE(renderWorld(r, img, error, log)) << error.toStdString();
    return img;
}

const QByteArray kRed = "appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n";

} // namespace

TEST(SnapshotFirstView, WorldWithoutViewpointFillsThePicture)
{
    struct Case {
        const char *name;
        QByteArray world;
    };
    const Case cases[] = {
        // A 1 x 1 heightfield, seen edge-on: a speck from 0 0 10.
        {"small heightfield", "Shape { " + kRed +
                                  "geometry ElevationGrid { xDimension 2 zDimension 2 height [0 0.3 0.2 0] "
                                  "solid FALSE } }"},
        // A part in millimetres far from the origin: out of sight from 0 0 10.
        {"off-centre part", "Transform { translation 120 40 -300 children Shape { " + kRed +
                                "geometry Box { size 8 5 3 } } }"},
        // A board the default eye stands inside of.
        {"big board", "Shape { " + kRed + "geometry Box { size 60 40 30 } }"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QRect fitted = drawn(snap(c.world, false));
        // In view with a margin round it, and big.
        EXPECT_TRUE(QRect(2, 2, 316, 236).contains(fitted)) << fitted.x() << "," << fitted.y() << " "
                                                            << fitted.width() << "x" << fitted.height();
        EXPECT_GT(std::max(fitted.width() / 320.0, fitted.height() / 240.0), 0.75);
        // From the standard's 0 0 10: a speck, or nothing from inside the board.
        const QRect standard = drawn(snap(c.world, true));
        EXPECT_LT(standard.width() * standard.height(), 320 * 240 / 100) << standard.width() << "x" << standard.height();
    }
}

TEST(SnapshotFirstView, ViewpointsAreKept)
{
    // The box sits beside a Viewpoint that looks past it: that view is kept, fitted or not.
    const QByteArray world = "Viewpoint { position 0 0 10 }\n"
                             "Transform { translation 40 0 0 children Shape { " + kRed + "geometry Box {} } }";
    EXPECT_TRUE(drawn(snap(world, false)).isEmpty());
    EXPECT_TRUE(drawn(snap(world, true)).isEmpty());
    // --viewpoint 0 asks for the default view, which fits as for a world without one.
    EXPECT_FALSE(drawn(snap(world, false, 0)).isEmpty());
    EXPECT_TRUE(drawn(snap(world, true, 0)).isEmpty());
}

TEST(SnapshotFirstView, StandardCameraOption)
{
    Request r;
    QString error;
    ASSERT_TRUE(parseArguments({"a.wrl", "b.png"}, r, error));
    EXPECT_FALSE(r.standardCamera);
    ASSERT_TRUE(parseArguments({"--standard-camera", "a.wrl", "b.png"}, r, error));
    EXPECT_TRUE(r.standardCamera);
    EXPECT_TRUE(usage().contains("--standard-camera"));
}
