// Redrawing while the world moves, paced, with its once-a-second rate report; a still
// world drawn only when something changes it; Freeze stopping the world's own motion.
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

class FramePacing : public QObject {
    Q_OBJECT

    TempWorlds worlds;
    const QString spinning = worlds.write("spin.wrl", R"(#VRML V2.0 utf8
DEF T Transform { children Shape { geometry Box {} } }
DEF C TimeSensor { loop TRUE cycleInterval 4 }
DEF I OrientationInterpolator { key [0 0.5 1] keyValue [0 1 0 0, 0 1 0 3.14, 0 1 0 6.28] }
ROUTE C.fraction_changed TO I.set_fraction
ROUTE I.value_changed TO T.set_rotation
)");
    const QString still = worlds.write("still.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n");
    // Starts one cycle when clicked, then is still again.
    const QString clickable = worlds.write("click.wrl", R"(#VRML V2.0 utf8
DEF T Transform { children [ DEF S TouchSensor {} Shape { geometry Box { size 8 8 1 } } ] }
DEF C TimeSensor { cycleInterval 0.5 }
DEF I PositionInterpolator { key [0 1] keyValue [0 0 0, 0 0 -1] }
ROUTE S.touchTime TO C.set_startTime
ROUTE C.fraction_changed TO I.set_fraction
ROUTE I.value_changed TO T.set_translation
)");

    static void open(TCortona &view, const QString &scene)
    {
        view.resize(160, 120);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(scene);
        QVERIFY(loaded.wait(10000));
    }

private slots:
    void reportsAboutOnceASecondWhileRunning()
    {
        TCortona view;
        open(view, spinning);
        QSignalSpy rates(&view, &TCortona::OnFrameRateMeasured);
        QTest::qWait(3500);
        QVERIFY2(rates.count() >= 2 && rates.count() <= 5, qPrintable(QString::number(rates.count())));
        for (const QList<QVariant> &r : rates) {
            QCOMPARE(r.at(0).value<QObject *>(), &view);
            QVERIFY(r.at(1).toFloat() > 0.0f);
            // Never faster than a display refreshes.
            QVERIFY2(r.at(1).toFloat() <= 245.0f, qPrintable(QString::number(r.at(1).toFloat())));
        }
    }

    void stillWorldIsDrawnOnlyWhenSomethingChanges()
    {
        TCortona view;
        open(view, still);
        QSignalSpy frames(&view, &TCortona::frameShown);
        QSignalSpy rates(&view, &TCortona::OnFrameRateMeasured);
        QTest::qWait(1000); // the frames of the load land
        frames.clear();
        rates.clear();
        QTest::qWait(1500);
        QCOMPARE(frames.count(), 0);
        QVERIFY(rates.count() >= 1); // reports go on, honestly
        QCOMPARE(rates.last().at(1).toFloat(), 0.0f);

        view.resize(180, 130); // a change: one frame, then still again
        QTRY_VERIFY(frames.count() >= 1);
        QTest::qWait(500);
        frames.clear();
        QTest::qWait(700);
        QCOMPARE(frames.count(), 0);
    }

    void motionStartedByInputRunsToItsEnd()
    {
        TCortona view;
        open(view, clickable);
        QTest::qWait(800);
        QSignalSpy frames(&view, &TCortona::frameShown);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(80, 60));
        QTest::qWait(700); // the half-second cycle runs frame by frame
        QVERIFY2(frames.count() > 3, qPrintable(QString::number(frames.count())));
        QTest::qWait(500);
        frames.clear();
        QTest::qWait(700);
        QCOMPARE(frames.count(), 0);
    }

    void freezeStopsRedrawingAndResumes()
    {
        TCortona view;
        open(view, spinning);
        QSignalSpy frames(&view, &TCortona::frameShown);
        QTest::qWait(500);
        QVERIFY(frames.count() > 3);

        view.setFreeze(true);
        QVERIFY(view.Freeze());
        // A frame already requested may still land; under a loaded software
        // renderer it can take a good part of a second.
        QTest::qWait(1000);
        frames.clear();
        QTest::qWait(700);
        QCOMPARE(frames.count(), 0);

        // Still redraws on demand (resize) while frozen, once.
        view.resize(180, 130);
        QTest::qWait(300);
        QVERIFY(frames.count() >= 1 && frames.count() <= 3);

        view.setFreeze(false);
        frames.clear();
        QTest::qWait(500);
        QVERIFY(frames.count() > 3);
    }
};

QTEST_MAIN(FramePacing)
#include "frame_pacing_test.moc"
