// MovieTexture on screen: the first frame while inactive, a started movie going from
// its first second's colour to its second's (backwards at a negative speed), holding
// its frame while the world is paused, a new url, and a movie fetched over http.
#include "LocalHttpServer.h"
#include "MpegFile.h"
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

class MovieTextureTest : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static bool near(QColor a, QColor b) { return nearColour(a, b, 40); }
    // Waits up to `ms` for the middle of the view to turn `colour`.
    static bool becomes(TCortona &view, QColor colour, int ms, QColor *last)
    {
        for (int waited = 0; waited <= ms; waited += 50) {
            *last = centreColour(view);
            if (near(*last, colour)) return true;
            QTest::qWait(50);
        }
        return false;
    }
    static QByteArray world(const QByteArray &movie, const QByteArray &extra = {})
    {
        return "#VRML V2.0 utf8\nViewpoint { position 0 0 3 }\n"
               "Shape { appearance Appearance { texture DEF M MovieTexture { url \"film.mpg\" " +
               movie + " } } geometry Box { size 2 2 2 } }\n" + extra;
    }

private slots:
    void initTestCase()
    {
        QString why;
        if (!makeTwoColourMpeg(worlds.path("film.mpg"), &why) ||
            !makeTwoColourMpeg(worlds.path("green.mpg"), &why, "lime", "lime"))
            QSKIP(qPrintable(why));
    }

    void framesFollowTheWorldsClock()
    {
        // Started at load by a TimeSensor's first cycleTime.
        const QByteArray startNow = "DEF T TimeSensor { loop TRUE cycleInterval 100 }\n"
                                    "ROUTE T.cycleTime TO M.set_startTime\n";
        struct Case {
            const char *name;
            QByteArray fields, extra;
            QColor first, then;
            bool freeze = false; // paused once `first` shows: it stays until resumed
            bool served = false; // the world and its movie come over http
            bool settle = false; // `then` must still show 2 s later
        };
        const QColor green(0, 255, 0);
        const Case cases[] = {
            {"inactive: the first frame", "", "", Qt::red, Qt::red},
            // Red, then blue, which stays once the movie has ended.
            {"started", "", startNow, Qt::red, Qt::blue},
            // Started 2.5 s after load (the frame store is filled by then).
            {"backwards from the last frame to the first", "speed -1",
             "DEF T TimeSensor { loop TRUE cycleInterval 100 }\n"
             "DEF S Script { eventIn SFTime go eventOut SFTime start\n"
             "  url \"javascript: function go(t) { start = t + 2.5; }\" }\n"
             "ROUTE T.cycleTime TO S.go\nROUTE S.start TO M.set_startTime\n",
             Qt::blue, Qt::red},
            {"paused with the world", "", startNow, Qt::red, Qt::blue, true},
            // A Script swaps the url on the TimeSensor's fourth cycle.
            {"a new url", "",
             "DEF T TimeSensor { loop TRUE cycleInterval 1 }\n"
             "DEF S Script { eventIn SFTime go field SFInt32 n 0 eventOut MFString next\n"
             "  url \"javascript: function go(t) { if (++n == 4) next = new MFString('green.mpg'); }\" }\n"
             "ROUTE T.cycleTime TO S.go\nROUTE S.next TO M.set_url\n",
             Qt::red, green},
            {"over http", "", startNow, Qt::red, Qt::blue, false, true},
            // A child added at run time prepares the world again: the still stays.
            {"kept over a new prepare", "",
             "DEF G Group {}\n"
             "DEF T TimeSensor { loop TRUE cycleInterval 0.5 }\n"
             "DEF S Script { eventIn SFTime go field SFInt32 n 0 eventOut MFNode out\n"
             "  url \"javascript: function go(t) { if (++n == 2) out = Browser.createVrmlFromString('Group {}'); }\" }\n"
             "ROUTE T.cycleTime TO S.go\nROUTE S.out TO G.addChildren\n",
             Qt::red, Qt::red, false, false, true},
        };
        QFile film(worlds.path("film.mpg"));
        QVERIFY(film.open(QIODevice::ReadOnly));
        const QByteArray filmBytes = film.readAll();
        for (const Case &c : cases) {
            const QByteArray text = world(c.fields, c.extra);
            LocalHttpServer server({{"/movie.wrl", text}, {"/film.mpg", filmBytes}});
            TCortona view;
            view.resize(160, 160);
            view.show();
            QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
            view.setScene(c.served ? server.url("/movie.wrl") : worlds.write("movie.wrl", text));
            QVERIFY2(loaded.wait(10000), c.name);
            QColor last;
            QVERIFY2(becomes(view, c.first, 8000, &last), qPrintable(QString("%1: %2").arg(c.name, last.name())));
            if (c.freeze) {
                view.setFreeze(true);
                QTest::qWait(1500); // longer than the rest of the first second
                QVERIFY2(near(centreColour(view), c.first), qPrintable(QString("%1: %2").arg(c.name, centreColour(view).name())));
                view.setFreeze(false);
            }
            QVERIFY2(becomes(view, c.then, 8000, &last), qPrintable(QString("%1: %2").arg(c.name, last.name())));
            if (c.then != c.first || c.settle) {
                QTest::qWait(1500); // past the end: the last frame stays
                QVERIFY2(near(centreColour(view), c.then), qPrintable(QString("%1: %2").arg(c.name, centreColour(view).name())));
            }
        }
    }
};

QTEST_MAIN(MovieTextureTest)
#include "movie_texture_test.moc"
