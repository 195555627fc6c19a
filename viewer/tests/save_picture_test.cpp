// Pictures out of the view: what it shows, at its size or larger, as PNG.
#include "TCortona.h"
#include "TempWorlds.h"

#include <QSignalSpy>
#include <QTest>

class SavePicture : public QObject {
    Q_OBJECT

    TempWorlds worlds;

    static int count(const QImage &image, QRgb colour)
    {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += qRed(image.pixel(x, y)) > qRed(colour) - 30 && qRed(image.pixel(x, y)) < qRed(colour) + 30 &&
                     qGreen(image.pixel(x, y)) < qGreen(colour) + 30 && qBlue(image.pixel(x, y)) < qBlue(colour) + 30;
        return n;
    }

private slots:
    void picturesShowTheViewAtAnySize()
    {
        // An unlit red box in the middle of a blue background.
        const QString world = worlds.write("box.wrl", R"(#VRML V2.0 utf8
Background { skyColor 0 0 1 }
Viewpoint { position 0 0 6 }
Shape { appearance Appearance { material Material { diffuseColor 0 0 0 emissiveColor 1 0 0 } } geometry Box {} }
)");
        TCortona view;
        view.resize(200, 150);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.picture(QSize(200, 150)).isNull()); // nothing shown yet
        QSignalSpy loaded(&view, &TCortona::OnSceneLoaded);
        view.setScene(world);
        QVERIFY(loaded.wait(10000));

        const QSize viewSize = view.size() * view.devicePixelRatio();
        for (const int factor : {1, 3}) {
            const QImage image = view.picture(viewSize * factor);
            QCOMPARE(image.size(), viewSize * factor);
            const int red = count(image, qRgb(255, 0, 0));
            const int blue = count(image, qRgb(0, 0, 255));
            const int all = image.width() * image.height();
            // The box covers the same share of the picture at every size.
            QVERIFY2(red > all / 20 && red < all / 2, qPrintable(QString::number(red)));
            QVERIFY2(blue > all / 3, qPrintable(QString::number(blue)));
            QCOMPARE(image.pixel(image.width() / 2, image.height() / 2), qRgb(255, 0, 0));
        }

        const QString png = worlds.path("out.png");
        QString error;
        QVERIFY2(view.savePicture(png, viewSize * 2, &error), qPrintable(error));
        const QImage saved(png, "PNG");
        QCOMPARE(saved.size(), viewSize * 2);
        QVERIFY(!view.savePicture(worlds.path("no-such-folder/out.png"), viewSize, &error));
        QVERIFY(error.contains(QStringLiteral("no-such-folder")));
    }
};

QTEST_MAIN(SavePicture)
#include "save_picture_test.moc"
