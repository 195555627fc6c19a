// An X3D Inline's load and url set at run time by ROUTEs: FALSE unloads what it read, TRUE
// reads it again or for the first time, a new url replaces it.
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class InlineLoadView : public QObject {
    Q_OBJECT

    TempWorlds worlds;


    // Shows the view with world loaded and drawn.
    static bool opened(TCortona &view, const QString &world)
    {
        view.resize(200, 200);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view)) return false;
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        if (!loaded.wait(10000) || !loaded.at(0).at(1).toBool()) return false;
        QTest::qWait(150);
        return true;
    }

private slots:
    // A click on the inlined box starts a TimeSensor: while it is active, the Inline's load
    // is FALSE (BooleanFilter's inputNegate), after it TRUE again.
    void loadFollowsTheRoute()
    {
        worlds.write("box.x3dv", "#X3D V3.3 utf8\nPROFILE Immersive\n"
                                 "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
                                 "        geometry Box { size 4 4 4 } }\n");
        const QString world = worlds.write("inline.x3dv", "#X3D V3.3 utf8\nPROFILE Immersive\n"
                                                          "NavigationInfo { headlight FALSE }\nBackground { }\n"
                                                          "Group { children [ DEF TS TouchSensor { } DEF I Inline { url \"box.x3dv\" } ] }\n"
                                                          "DEF T TimeSensor { cycleInterval 1.5 }\n"
                                                          "DEF F BooleanFilter { }\n"
                                                          "ROUTE TS.touchTime TO T.startTime\n"
                                                          "ROUTE T.isActive TO F.set_boolean\n"
                                                          "ROUTE F.inputNegate TO I.set_load\n");
        TCortona view;
        QVERIFY(opened(view, world));
        QVERIFY(nearColour(centreColour(view), Qt::red));
        QTest::mouseMove(&view, QPoint(100, 100));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(centreColour(view), Qt::black), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(centreColour(view), Qt::red), 4000);
    }

    // load FALSE in the file: nothing is read until a click sets it TRUE; a second click has
    // a Script give the Inline a new url, whose content then replaces the first.
    void contentReadWhileTheWorldRuns()
    {
        const auto box = [](const char *colour) {
            return QByteArray("#X3D V3.3 utf8\nPROFILE Immersive\n"
                              "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor ") +
                   colour + " } }\n        geometry Box { size 4 4 4 } }\n";
        };
        worlds.write("red.x3dv", box("1 0 0"));
        worlds.write("green.x3dv", box("0 1 0"));
        const QString world = worlds.write(
            "later.x3dv", "#X3D V3.3 utf8\nPROFILE Immersive\n"
                          "NavigationInfo { headlight FALSE }\nBackground { }\n"
                          "Group { children [ DEF TS TouchSensor { }\n"
                          "  Transform { translation 0 0 -5 children Shape {\n"
                          "    appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 0 0 1 } }\n"
                          "    geometry Box { size 40 40 0.1 } } }\n"
                          "  DEF I Inline { url \"red.x3dv\" load FALSE } ] }\n"
                          "DEF F BooleanFilter { }\n"
                          "DEF S Script { inputOnly SFTime touched outputOnly MFString newUrl\n"
                          "  url \"ecmascript: var n = 0;\n"
                          "    function touched(t) { if (++n == 2) newUrl = new MFString('green.x3dv'); }\" }\n"
                          "ROUTE TS.isActive TO F.set_boolean\n"
                          "ROUTE F.inputTrue TO I.set_load\n"
                          "ROUTE TS.touchTime TO S.touched\n"
                          "ROUTE S.newUrl TO I.set_url\n");
        TCortona view;
        QVERIFY(opened(view, world));
        QVERIFY(nearColour(centreColour(view), Qt::blue));
        QTest::mouseMove(&view, QPoint(100, 100));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(centreColour(view), Qt::red), 4000);
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(centreColour(view), Qt::green), 4000);
    }
};

QTEST_MAIN(InlineLoadView)
#include "inline_load_test.moc"
