// An X3D Inline's load set at run time by a ROUTE: FALSE takes what it read out of the
// picture, TRUE puts it back.
#include "TCortona.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class InlineLoadView : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static QColor centre(TCortona &view)
    {
        const QImage image = view.grabFramebuffer();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    }
    static bool near(QColor a, QColor b)
    {
        return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
               std::abs(a.blue() - b.blue()) <= 8;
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
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000) && loaded.at(0).at(1).toBool());
        QTest::qWait(150);
        QVERIFY(near(centre(view), Qt::red));
        QTest::mouseMove(&view, QPoint(100, 100));
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
        QTRY_VERIFY_WITH_TIMEOUT(near(centre(view), Qt::black), 1000);
        QTRY_VERIFY_WITH_TIMEOUT(near(centre(view), Qt::red), 4000);
    }
};

QTEST_MAIN(InlineLoadView)
#include "inline_load_test.moc"
