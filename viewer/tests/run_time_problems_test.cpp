// Geometry problems that appear while the world runs reach the console once, with the
// geometry node's place: the picking meshes the runtime builds and the items a change
// rebuilds find the load's problems again, and those are not listed twice.
#include "ConsolePanel.h"
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

class RunTimeProblems : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static QStringList entries(const TCortona &view)
    {
        QStringList out;
        const auto *console = view.findChild<vistaro::viewer::ConsolePanel *>();
        for (int i = 0; console && i < console->entryCount(); ++i) out << console->entryText(i);
        return out;
    }

private slots:
    void brokenByAChangeIsReportedOnceWhereItIs()
    {
        const QString world = worlds.write("broken.wrl",
            "#VRML V2.0 utf8\n"
            "Group { children [ DEF T TouchSensor {}\n"
            "  Shape { geometry DEF F IndexedFaceSet {\n"
            "    coord Coordinate { point [ -5 -5 0, 5 -5 0, 0 5 0 ] }\n"
            "    coordIndex [ 0 1 2 -1, 0 1 7 -1 ] } } ] }\n"
            "DEF S Script { eventIn SFTime touched eventOut MFInt32 index\n"
            "  url \"javascript: function touched(t) { index = new MFInt32(0, 1, 2, -1, 0, 1, 8, -1); }\" }\n"
            "ROUTE T.touchTime TO S.touched\n"
            "ROUTE S.index TO F.set_coordIndex\n");
        TCortona view;
        view.setProperty("ConsoleMode", 1); // the console opens with the load's problems
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000));
        QTest::qWait(150);

        const QString place = QStringLiteral("broken.wrl:3:26: IndexedFaceSet face 1: coordIndex ");
        QCOMPARE(entries(view).filter(place).size(), 1); // from the load
        const QPoint centre(100, 100);
        QTest::mouseMove(&view, centre);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_COMPARE(entries(view).filter(place + "8 out of range").size(), 1);
        QTest::mouseMove(&view, centre + QPoint(1, 0)); // picks the rebuilt mesh again
        QTest::qWait(150);
        const QStringList shown = entries(view);
        QCOMPARE(shown.filter(place + "7 out of range").size(), 1);
        QCOMPARE(shown.filter(place + "8 out of range").size(), 1);
    }
};

QTEST_MAIN(RunTimeProblems)
#include "run_time_problems_test.moc"
