// A MovieTexture in a picture: its first frame, its last at a negative speed, and an
// undecodable url reported and passed over.
#include "MovieFrame.h"
#include "MpegFile.h"
#include "Snapshot.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vistaro::snapshot;

TEST(SnapshotMovies, FirstFrameOrLastAtANegativeSpeed)
{
    QTemporaryDir dir;
    QString why;
    // Where the film cannot be made, the test is skipped, not failed.
    if (!makeTwoColourMpeg(dir.filePath("film.mpg"), &why)) GTEST_SKIP() << why.toStdString();
    QFile bad(dir.filePath("bad.mpg"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a movie");
    bad.close();
    struct Case {
        const char *fields;
        QColor colour;
    };
    // The film starts red and ends blue, so the centre colour tells which frame was drawn.
    for (const Case &c : {Case{"", Qt::red}, Case{"speed -1", Qt::blue}}) {
        SCOPED_TRACE(c.fields);
        QFile world(dir.filePath("movie.wrl"));
        ASSERT_TRUE(world.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The undecodable url stands first, so a picture appears only if the second is tried. From
        // z = 3 the box's front face is 2 away, where the view reaches about 0.83 up and down; the
        // face reaches 1 and fills the picture.
        world.write(QByteArray("#VRML V2.0 utf8\nViewpoint { position 0 0 3 }\n"
                               "Shape { appearance Appearance { texture MovieTexture { url [ \"bad.mpg\" \"film.mpg\" ] ") +
                    c.fields + " } } geometry Box { size 2 2 2 } }\n");
        world.close();
        Request r;
        r.world = world.fileName();
        r.size = QSize(64, 64);
        r.movieFrame = movieFrame;
        QImage image;
        QString error;
        QStringList log;
        ASSERT_TRUE(renderWorld(r, image, error, log)) << error.toStdString();
        const QColor centre = image.pixelColor(32, 32);
        // Leaves room for MPEG's lossy colour; the wrong frame would be off by about 510.
        EXPECT_LE(std::abs(centre.red() - c.colour.red()) + std::abs(centre.blue() - c.colour.blue()), 60)
            << centre.name().toStdString();
        EXPECT_EQ(log.filter("bad.mpg").size(), 1) << log.join('\n').toStdString();
    }
}
