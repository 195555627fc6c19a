// The problems badge opens the console, and only while it is shown.
#include "ConsolePanel.h"
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

class ProblemsBadge : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    // The spy is connected before the scene is set, so the signal cannot be missed. A failed
    // QVERIFY here returns from this helper only, though the test is still marked as failed.
    static void open(TCortona &view, const QString &scene)
    {
        QSignalSpy spy(&view, &TCortona::OnSceneLoaded);
        view.setScene(scene);
        QVERIFY(spy.wait(10000));
        view.update();
        QTest::qWait(300); // the frame that draws (or drops) the badge
    }
    // A panel that does not exist counts as not shown, the same as a hidden one.
    static bool consoleShown(const TCortona &view)
    {
        const auto *console = view.findChild<vistaro::viewer::ConsolePanel *>();
        return console && console->isVisible();
    }

private slots:
    void clickWhereTheBadgeWasOpensNothing()
    {
        // The unknown node Frobnicate is the problem that brings up the badge; the Box beside it
        // is common to both worlds.
        const QString bad = worlds.write("bad.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\nFrobnicate {}\n");
        const QString clean = worlds.write("clean.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
        TCortona view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QPoint badge(view.width() - 20, 16); // inside the top-right badge

        open(view, bad);
        open(view, clean);
        QTest::mouseClick(&view, Qt::LeftButton, {}, badge);
        QTest::qWait(100);
        QVERIFY(!consoleShown(view));

        // Clicking the same point with the badge back proves that the point is right; with a wrong
        // one the check above would pass for no reason.
        open(view, bad);
        QTest::mouseClick(&view, Qt::LeftButton, {}, badge);
        QTRY_VERIFY(consoleShown(view));
    }
};

QTEST_MAIN(ProblemsBadge)
#include "problems_badge_test.moc"
