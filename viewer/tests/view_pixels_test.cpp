// What the widget puts on screen: the world through the bound viewpoint, BackColor
// where nothing is drawn, the wireframe hint, navigation and animation by the runtime.
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class ViewPixels : public QObject {
    Q_OBJECT

    TempWorlds worlds;
    QString write(const char *name, const QByteArray &text) { return worlds.write(name, text); }

    // Loads and returns the widget's picture once the world is on screen.
    static QImage shown(TCortona &view, const QString &scene)
    {
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(scene);
        if (!loaded.wait(10000) || !loaded.at(0).at(1).toBool())
            return {};
        QTest::qWait(150);
        return view.grabFramebuffer();
    }

    static QColor at(const QImage &image, double fx, double fy)
    {
        return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
    }


    const QByteArray redBox = "#VRML V2.0 utf8\n"
                              "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
                              "        geometry Box { size 2 2 2 } }\n";

private slots:
    void drawsTheWorldOverBackColor()
    {
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage image = shown(view, write("box.wrl", redBox));
        QVERIFY(!image.isNull());
        // The default viewpoint at 0 0 10 looks at the box in the middle.
        QVERIFY2(nearColour(at(image, 0.5, 0.5), Qt::red), qPrintable(at(image, 0.5, 0.5).name()));
        QVERIFY(nearColour(at(image, 0.02, 0.02), view.backColor()));
    }

    void emptySceneShowsBackColorOnly()
    {
        TCortona view;
        view.setProperty("BackColor", QColor(10, 20, 200));
        view.resize(120, 90);
        view.show();
        QVERIFY(!shown(view, write("box.wrl", redBox)).isNull());
        const QImage image = shown(view, QString());
        QVERIFY(!image.isNull());
        QVERIFY(nearColour(at(image, 0.5, 0.5), QColor(10, 20, 200)));
        QVERIFY(nearColour(at(image, 0.1, 0.9), QColor(10, 20, 200)));
    }

    void wireframeLeavesTheFacesOpen()
    {
        TCortona view;
        view.resize(200, 200);
        view.show();
        QVERIFY(nearColour(at(shown(view, write("box.wrl", redBox)), 0.5, 0.5), Qt::red));
        view.setRendererHints(view.RendererHints() | 0x100);
        QTest::qWait(200);
        const QImage lines = view.grabFramebuffer();
        // The middle of the front face is no longer filled; its outline still is drawn.
        QVERIFY(nearColour(at(lines, 0.5, 0.5), view.backColor()));
        int red = 0;
        for (int x = 0; x < lines.width(); ++x)
            red += nearColour(lines.pixelColor(x, lines.height() / 2), Qt::red, 60);
        QVERIFY(red >= 2);
        view.setRendererHints(view.RendererHints() & ~0x100);
        QTest::qWait(200);
        QVERIFY(nearColour(at(view.grabFramebuffer(), 0.5, 0.5), Qt::red));
    }

    void worldWithoutViewpointIsInView()
    {
        // A part in millimetres far off the origin: nearly out of sight from 0 0 10, so the
        // first view steps back from it along +Z until it fits.
        TCortona view;
        view.setProperty("viewpoint_transition_mode", 1);
        view.resize(240, 180);
        view.show();
        const QImage image = shown(view, write("part.wrl", "#VRML V2.0 utf8\n"
                                                           "Transform { translation 120 40 -300 children [\n" +
                                                               redBox.mid(16).replace("size 2 2 2", "size 8 5 3") +
                                                               "] }\n"));
        QVERIFY(!image.isNull());
        int red = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                red += nearColour(image.pixelColor(x, y), Qt::red);
        QVERIFY2(red > image.width() * image.height() / 4, qPrintable(QString::number(red)));
        // A margin all round: the corners show the background.
        for (const auto &[fx, fy] : {std::pair{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {1.0, 1.0}})
            QVERIFY(nearColour(at(image, fx, fy), view.backColor()));
        // Home after a turn brings the whole part back into view.
        QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(120, 90));
        for (int x = 120; x >= 0; x -= 10)
            QTest::mouseMove(&view, QPoint(x, 90));
        QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(0, 90));
        QTest::keyClick(&view, Qt::Key_Home);
        QTest::qWait(100);
        const QImage home = view.grabFramebuffer();
        QVERIFY(nearColour(at(home, 0.5, 0.5), Qt::red));
        QVERIFY(nearColour(at(home, 0.0, 0.0), view.backColor()));
    }

    void firstViewpointIsBound()
    {
        // The box sits far to the right; only the viewpoint looking at it sees it.
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage image = shown(view, write("vp.wrl", "#VRML V2.0 utf8\n"
                                                         "Viewpoint { position 50 0 10 description \"box\" }\n"
                                                         "Viewpoint { position 0 0 10 description \"nothing\" }\n"
                                                         "Transform { translation 50 0 0 children [\n" +
                                                             redBox.mid(16) + "] }\n"));
        QVERIFY(nearColour(at(image, 0.5, 0.5), Qt::red));
    }

    void pageKeysCycleViewpointsAndHomeFits()
    {
        TCortona view;
        view.setProperty("viewpoint_transition_mode", 1); // jumps: no second of waiting
        view.resize(200, 200);
        view.show();
        const QByteArray farBox = "Transform { translation 50 0 0 children [\n" + redBox.mid(16) + "] }\n";
        QVERIFY(nearColour(at(shown(view, write("vps.wrl", "#VRML V2.0 utf8\n"
                                                     "Viewpoint { position 50 0 10 description \"box\" }\n"
                                                     "Viewpoint { position 0 0 10 description \"empty\" }\n" +
                                                         farBox)),
                        0.5, 0.5),
                     Qt::red));
        const auto centre = [&] { return at(view.grabFramebuffer(), 0.5, 0.5); };
        QTest::keyClick(&view, Qt::Key_PageDown);
        QVERIFY(nearColour(centre(), view.backColor()));
        QTest::keyClick(&view, Qt::Key_PageDown); // wraps round to the first
        QVERIFY(nearColour(centre(), Qt::red));
        QTest::keyClick(&view, Qt::Key_PageUp);
        QVERIFY(nearColour(centre(), view.backColor()));
        // Home brings the whole world into view, whatever the viewpoint.
        QTest::keyClick(&view, Qt::Key_Home);
        QVERIFY(nearColour(centre(), Qt::red));
    }

    void runtimeMovesAnimatedShapes()
    {
        // Entering the proximity box at load starts a half-second move from the left
        // half to the right one, where the box then stays.
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage start = shown(view, write("anim.wrl", "#VRML V2.0 utf8\n"
                                                           "Viewpoint { position 0 0 10 }\n"
                                                           "DEF T Transform { translation -3 0 0 children [\n" +
                                                               redBox.mid(16) +
                                                               "] }\n"
                                                               "DEF C TimeSensor { cycleInterval 0.5 }\n"
                                                               "DEF S ProximitySensor { size 1000 1000 1000 }\n"
                                                               "ROUTE S.enterTime TO C.set_startTime\n"
                                                               "DEF P PositionInterpolator { key [0 1] keyValue [-3 0 0, 3 0 0] }\n"
                                                               "ROUTE C.fraction_changed TO P.set_fraction\n"
                                                               "ROUTE P.value_changed TO T.set_translation\n"));
        QVERIFY(!start.isNull());
        QVERIFY(!nearColour(at(start, 0.85, 0.5), Qt::red));
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(at(view.grabFramebuffer(), 0.85, 0.5), Qt::red), 5000);
        QVERIFY(!nearColour(at(view.grabFramebuffer(), 0.15, 0.5), Qt::red));
    }

    void runtimeTurnsSwitchesInsidePrototypes()
    {
        // A Switch inside a PROTO body, turned by a ROUTE of that body from nothing to the
        // box once the world runs.
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage start = shown(view, write("switch.wrl", "#VRML V2.0 utf8\n"
                                                             "PROTO Show [ exposedField MFNode scenes [] ] {\n"
                                                             "  DEF W Switch { choice IS scenes }\n"
                                                             "  DEF C TimeSensor { loop TRUE }\n"
                                                             "  DEF P Script { eventIn SFTime tick eventOut SFInt32 which\n"
                                                             "    url \"javascript: function tick(t) { which = 0; }\" }\n"
                                                             "  ROUTE C.time TO P.tick\n"
                                                             "  ROUTE P.which TO W.set_whichChoice\n"
                                                             "}\n"
                                                             "Viewpoint { position 0 0 10 }\n"
                                                             "Show { scenes [ " + redBox.mid(16) + " ] }\n"));
        QVERIFY(!start.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(at(view.grabFramebuffer(), 0.5, 0.5), Qt::red), 5000);
    }

    void runtimeAddsChildrenAScriptCreated()
    {
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage start = shown(view, write("add.wrl", "#VRML V2.0 utf8\n"
                                                          "Viewpoint { position 0 0 10 }\n"
                                                          "DEF G Group { }\n"
                                                          "DEF C TimeSensor { loop TRUE }\n"
                                                          "DEF P Script { eventIn SFTime tick eventOut MFNode out\n"
                                                          "  field SFBool done FALSE\n"
                                                          "  url \"javascript: function tick(t) { if (!done) { done = true;"
                                                          " out = Browser.createVrmlFromString('" +
                                                              redBox.mid(16).replace('\n', ' ') +
                                                              "'); } }\" }\n"
                                                              "ROUTE C.time TO P.tick\n"
                                                              "ROUTE P.out TO G.addChildren\n"));
        QVERIFY(!start.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(at(view.grabFramebuffer(), 0.5, 0.5), Qt::red), 5000);
    }

    void runtimeMovesTheBoundViewpoint()
    {
        TCortona view;
        view.resize(200, 200);
        view.show();
        const QImage start = shown(view, write("tour.wrl", "#VRML V2.0 utf8\n"
                                                           "Transform { translation 0 -20 0 children\n"
                                                           "  DEF V Viewpoint { position 0 20 10 } }\n" +
                                                               redBox +
                                                               "DEF C TimeSensor { cycleInterval 2 }\n"
                                                               "DEF S ProximitySensor { size 1000 1000 1000 }\n"
                                                               "DEF P PositionInterpolator { key [0 0.5 1]\n"
                                                               "  keyValue [0 20 10, 0 20 10, 0 60 10] }\n"
                                                               "ROUTE S.enterTime TO C.set_startTime\n"
                                                               "ROUTE C.fraction_changed TO P.set_fraction\n"
                                                               "ROUTE P.value_changed TO V.set_position\n"));
        // Starts looking at the box (the Transform lowers the viewpoint to 0 0 10), then
        // after a second rises 40 units above it, inside that Transform.
        QVERIFY(nearColour(at(start, 0.5, 0.5), Qt::red));
        QTRY_VERIFY_WITH_TIMEOUT(!nearColour(at(view.grabFramebuffer(), 0.5, 0.5), Qt::red), 5000);
    }

    void scriptReplacesTheWorld()
    {
        TCortona view;
        view.resize(200, 200);
        view.show();
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        const QImage start = shown(view, write("replace.wrl", "#VRML V2.0 utf8\n" + redBox +
                                                                  "Script { url \"javascript: function initialize() {"
                                                                  " Browser.replaceWorld(Browser.createVrmlFromString("
                                                                  "'Shape { appearance Appearance { material Material {"
                                                                  " diffuseColor 0 0 0 emissiveColor 0 0 1 } }"
                                                                  " geometry Sphere { radius 3 } }')); }\" }\n"));
        QVERIFY(!start.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(nearColour(at(view.grabFramebuffer(), 0.5, 0.5), Qt::blue), 5000);
        // A wide sphere now, not the box: blue where the box never reached.
        QVERIFY(nearColour(at(view.grabFramebuffer(), 0.5, 0.28), Qt::blue));
        QCOMPARE(loaded.count(), 1); // the Scene itself did not change
    }
};

QTEST_MAIN(ViewPixels)
#include "view_pixels_test.moc"
