// Keys typed in the view: an X3D world with an enabled KeySensor gets them (its navigation
// keys too), a world without one navigates with them.
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class KeySensorView : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static bool load(TCortona &view, const QString &scene)
    {
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(scene);
        if (!loaded.wait(10000) || !loaded.at(0).at(1).toBool())
            return false;
        QTest::qWait(150);
        return true;
    }

    // A red box seen from the first viewpoint; the second looks at nothing. A typed key
    // turns the box green through a Script.
    QByteArray world(const char *sensor)
    {
        return QByteArray("#X3D V3.3 utf8\nPROFILE Immersive\n"
                          "Viewpoint { position 0 0 10 description \"box\" }\n"
                          "Viewpoint { position 80 0 10 description \"empty\" }\n"
                          "Shape { appearance Appearance { material DEF M Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
                          "        geometry Box { size 2 2 2 } }\n") +
               sensor +
               "DEF S Script { inputOnly SFString key initializeOnly SFNode m USE M directOutput TRUE\n"
               "  url \"javascript: function key(k) { m.emissiveColor = new SFColor(0, 1, 0); }\" }\n"
               "ROUTE K.keyPress TO S.key\n";
    }

private slots:
    void enabledSensorTakesTheKeys()
    {
        TCortona view;
        view.setProperty("viewpoint_transition_mode", 1);
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(load(view, worlds.write("keys.x3dv", world("DEF K KeySensor {}\n"))));
        QVERIFY(nearColour(centreColour(view), Qt::red));
        // Page Down is an action key for the world now, not the next viewpoint.
        QTest::keyClick(&view, Qt::Key_PageDown);
        QTest::qWait(100);
        QVERIFY(nearColour(centreColour(view), Qt::red));
        QTest::keyClick(&view, Qt::Key_A);
        QTest::qWait(100);
        QVERIFY(nearColour(centreColour(view), Qt::green));
    }

    void disabledSensorLeavesNavigation()
    {
        TCortona view;
        view.setProperty("viewpoint_transition_mode", 1);
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(load(view, worlds.write("nokeys.x3dv", world("DEF K KeySensor { enabled FALSE }\n"))));
        QTest::keyClick(&view, Qt::Key_A);
        QTest::qWait(100);
        QVERIFY(nearColour(centreColour(view), Qt::red));
        QTest::keyClick(&view, Qt::Key_PageDown);
        QTest::qWait(100);
        QVERIFY(nearColour(centreColour(view), view.backColor()));
    }
};

QTEST_MAIN(KeySensorView)
#include "key_sensor_test.moc"
