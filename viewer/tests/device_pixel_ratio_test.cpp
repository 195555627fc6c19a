// On a screen of two device pixels a point, the view draws at the device resolution and
// shows its frame over the whole widget, not a quarter of it.
#include "TCortona.h"
#include "ViewPixels.h"
#include "TempWorlds.h"

#include <QImage>
#include <QPixmap>
#include <QSignalSpy>
#include <QTest>

class DevicePixelRatio : public QObject {
    Q_OBJECT

    TempWorlds worlds;

public:
    static void initMain() { qputenv("QT_SCALE_FACTOR", "2"); }

private slots:
    void frameHasDevicePixelsAndFillsTheView()
    {
        TCortona view;
        view.resize(120, 90);
        view.show();
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        // A box in the middle, about a third of the view high.
        view.setScene(worlds.write("box.wrl", "#VRML V2.0 utf8\n"
                                              "Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } }\n"
                                              "        geometry Box { size 1.5 1.5 1.5 } }\n"
                                              "Viewpoint { position 0 0 10 }\n"));
        QVERIFY(loaded.wait(10000));
        QCOMPARE(view.devicePixelRatio(), 2.0);

        const QImage frame = view.grabFramebuffer();
        QCOMPARE(frame.size(), QSize(240, 180));
        QCOMPARE(frame.devicePixelRatio(), 2.0);
        // What the widget paints, in device pixels as well.
        const QImage painted = view.grab().toImage();
        QCOMPARE(painted.size(), QSize(240, 180));
        for (const QImage &image : {frame, painted}) {
            const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
            QVERIFY2(nearColour(at(120, 90), Qt::red), qPrintable(at(120, 90).name()));
            // The box is centred in the whole image: the same distance to its left and
            // right edges, to its top and bottom ones.
            int left = 120, right = 120, top = 90, bottom = 90;
            while (left > 0 && nearColour(at(left - 1, 90), Qt::red)) --left;
            while (right < 239 && nearColour(at(right + 1, 90), Qt::red)) ++right;
            while (top > 0 && nearColour(at(120, top - 1), Qt::red)) --top;
            while (bottom < 179 && nearColour(at(120, bottom + 1), Qt::red)) ++bottom;
            QVERIFY2(std::abs((120 - left) - (right - 120)) <= 2 && std::abs((90 - top) - (bottom - 90)) <= 2,
                     qPrintable(QStringLiteral("%1 %2 %3 %4").arg(left).arg(right).arg(top).arg(bottom)));
            QVERIFY2(bottom - top > 30 && bottom - top < 120, qPrintable(QString::number(bottom - top)));
            QVERIFY(nearColour(at(3, 3), view.backColor()) && nearColour(at(236, 176), view.backColor()));
        }
    }
};

QTEST_MAIN(DevicePixelRatio)
#include "device_pixel_ratio_test.moc"
