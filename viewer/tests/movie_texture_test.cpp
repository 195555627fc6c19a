// MovieTexture on screen: the first frame while inactive, and a started movie going
// from its first second's colour to its second's.
#include "MpegFile.h"
#include "TCortona.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class MovieTextureTest : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static QColor centre(TCortona &view)
    {
        const QImage image = view.grabFramebuffer();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    static bool near(QColor a, QColor b, int tolerance = 40)
    {
        return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
               std::abs(a.blue() - b.blue()) <= tolerance;
    }
    // Waits up to `ms` for the middle of the view to turn `colour`.
    static bool becomes(TCortona &view, QColor colour, int ms, QColor *last)
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            *last = centre(view);
            if (near(*last, colour)) return true;
            QTest::qWait(50);
        }
        return false;
    }
    QString world(const char *name, const QByteArray &movie, const QByteArray &extra = {})
    {
        return worlds.write(name, "#VRML V2.0 utf8\nViewpoint { position 0 0 3 }\n"
                                  "Shape { appearance Appearance { texture DEF M MovieTexture { url \"film.mpg\" " +
                                      movie + " } } geometry Box { size 2 2 2 } }\n" + extra);
    }

private slots:
    void initTestCase()
    {
        QString why;
        if (!makeRedBlueMpeg(worlds.path("film.mpg"), &why)) QSKIP(qPrintable(why));
    }

    void framesFollowTheWorldsClock()
    {
        struct Case {
            const char *name, *fields, *extra;
            QColor first, then;
        };
        const Case cases[] = {
            {"inactive: the first frame", "", "", Qt::red, Qt::red},
            // Started at load by a TimeSensor's first cycleTime: red, then blue, which
            // stays once the movie has ended.
            {"started", "", "DEF T TimeSensor { loop TRUE cycleInterval 100 }\nROUTE T.cycleTime TO M.set_startTime\n",
             Qt::red, Qt::blue},
        };
        for (const Case &c : cases) {
            TCortona view;
            view.resize(160, 160);
            view.show();
            QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
            view.setScene(world("movie.wrl", c.fields, c.extra));
            QVERIFY2(loaded.wait(10000), c.name);
            QColor last;
            QVERIFY2(becomes(view, c.first, 8000, &last), qPrintable(QString("%1: %2").arg(c.name, last.name())));
            QVERIFY2(becomes(view, c.then, 8000, &last), qPrintable(QString("%1: %2").arg(c.name, last.name())));
            if (c.then != c.first) {
                QTest::qWait(1500); // past the end: the last frame stays
                QVERIFY2(near(centre(view), c.then), qPrintable(centre(view).name()));
            }
        }
    }
};

QTEST_MAIN(MovieTextureTest)
#include "movie_texture_test.moc"
