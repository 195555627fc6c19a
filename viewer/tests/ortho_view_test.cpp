// An X3D OrthoViewpoint in the view: drawn with parallel projection and clicked along
// parallel rays, so a far shape is where its extent puts it and its TouchSensor answers there.
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>

class OrthoView : public QObject {
    Q_OBJECT

    TempWorlds worlds;


private slots:
    void farShapeIsDrawnAndPickedAtItsExtentPlace()
    {
        // x = 3 of the extent -4..4 is at 7/8 of the width; a perspective view would put a
        // shape 60 units away near the middle.
        const QString world = worlds.write("ortho.x3dv",
            "#X3D V3.3 utf8\nPROFILE Immersive\n"
            "OrthoViewpoint { position 0 0 10 fieldOfView [-4 -4 4 4] }\n"
            "Transform { translation 3 0 -50 children [ DEF T TouchSensor {}\n"
            "  Shape { appearance Appearance { material DEF M Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
            "          geometry Box { size 1 1 1 } } ] }\n"
            "DEF S Script { inputOnly SFTime touched initializeOnly SFNode m USE M directOutput TRUE\n"
            "  url \"javascript: function touched(t) { m.emissiveColor = new SFColor(0, 1, 0); }\" }\n"
            "ROUTE T.touchTime TO S.touched\n");
        TCortona view;
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000));
        QVERIFY(loaded.at(0).at(1).toBool());
        QTest::qWait(150);
        const QPoint spot(175, 100);
        QImage image = view.grabFramebuffer();
        const auto at = [&](const QImage &im, QPoint p) {
            return im.pixelColor(p.x() * im.width() / view.width(), p.y() * im.height() / view.height());
        };
        QVERIFY(nearColour(at(image, spot), Qt::red));
        QVERIFY(!nearColour(at(image, QPoint(100, 100)), Qt::red));
        QTest::mouseMove(&view, spot);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, spot);
        QTest::qWait(150);
        QVERIFY(nearColour(at(view.grabFramebuffer(), spot), Qt::green));
    }
};

QTEST_MAIN(OrthoView)
#include "ortho_view_test.moc"
