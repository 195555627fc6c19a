// Writing Scene reports OnSceneLoaded once per finished load, for the newest only.
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

class SceneLoadedSignal : public QObject {
    Q_OBJECT

    TempWorlds worlds;
    QString write(const char *name, const QByteArray &text) { return worlds.write(name, text); }

    static bool successOf(const QSignalSpy &spy, int i) { return spy.at(i).at(1).toBool(); }

private slots:
    void reportsEachOutcomeOnce_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("success");
        QTest::newRow("world") << write("box.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n") << true;
        QTest::newRow("file URL") << QUrl::fromLocalFile(write("s.wrl", "#VRML V2.0 utf8\nSphere {}\n")).toString()
                                  << true;
        QTest::newRow("problems but readable")
            << write("bad.wrl", "#VRML V2.0 utf8\nShape { geometry Box { size 1 } }\nFoo { }\n") << true;
        QTest::newRow("missing") << worlds.path("missing.wrl") << false;
        QTest::newRow("not VRML") << write("v3.wrl", "#VRML V3.0 utf8\nGroup { }\n") << false;
        QTest::newRow("VRML 1.0") << write("v1.wrl", "#VRML V1.0 ascii\nSeparator { Cube {} }\n") << true;
        QTest::newRow("empty Scene") << QString() << true;
    }
    void reportsEachOutcomeOnce()
    {
        QFETCH(QString, scene);
        QFETCH(bool, success);
        TCortona view;
        view.resize(200, 150);
        view.show();
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(scene);
        QVERIFY(spy.wait(10000));
        QTest::qWait(300); // a second report would come within this
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).value<QObject *>(), &view);
        QCOMPARE(successOf(spy, 0), success);
        QCOMPARE(view.Scene(), scene);
    }

    void onlyTheNewestLoadReports()
    {
        // A large first world is still being read when the second write cancels it.
        QByteArray big = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet { coord Coordinate { point [\n";
        for (int i = 0; i < 400000; ++i)
            big += "1.5 2.5 3.5,\n";
        big += "] } } }\n";
        const QString first = write("big.wrl", big);
        const QString missing = worlds.path("nothing-here.wrl");
        const QString last = write("last.wrl", "#VRML V2.0 utf8\nShape { geometry Cone {} }\n");

        TCortona view;
        view.resize(200, 150);
        view.show();
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(first);
        view.setScene(missing);
        view.setScene(last);
        QVERIFY(spy.wait(20000));
        QTest::qWait(1500);
        QCOMPARE(spy.count(), 1);
        QVERIFY(successOf(spy, 0));
        QCOMPARE(view.Scene(), last);
    }
};

QTEST_MAIN(SceneLoadedSignal)
#include "scene_loaded_signal_test.moc"
