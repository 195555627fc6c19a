// Time from writing Scene to the first frame on screen, then the steady frame rate.
// Usage: vistaro_viewer_bench WORLD [seconds]   (needs a display: scripts/with-xvfb.sh)
// The 2 M triangle reference world: vistaro_vrml_bench --dump DIR writes DIR/faceset-1m.wrl.
#include "TCortona.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    qputenv("VISTARO_TRACE", "1"); // the widget logs its phases
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s WORLD [seconds]\n", argv[0]);
        return 2;
    }
    const QString world = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 3;

    TCortona view;
    view.resize(800, 600);
    view.show();
    QElapsedTimer clock;
    qint64 loadedAt = -1, firstFrameAt = -1;
    int rates = 0;
    double rateSum = 0;
    QObject::connect(&view, &TCortona::OnSceneLoaded, [&](QObject *, bool ok) {
        loadedAt = clock.elapsed();
        if (!ok) {
            std::fprintf(stderr, "could not read %s\n", qPrintable(world));
            app.exit(1);
        }
    });
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&] {
        if (loadedAt >= 0 && firstFrameAt < 0) {
            firstFrameAt = clock.elapsed();
            QTimer::singleShot(seconds * 1000 + 500, &app, [&] { app.quit(); });
        }
    });
    QObject::connect(&view, &TCortona::OnFrameRateMeasured, [&](QObject *, float fps) {
        if (firstFrameAt >= 0 && clock.elapsed() - firstFrameAt > 1000) {
            rateSum += fps;
            ++rates;
        }
    });
    QTimer::singleShot(500, &app, [&] {
        clock.start();
        view.setScene(world);
    });
    const int rc = app.exec();
    if (rc == 0) {
        std::printf("world %s (%.1f MB)\n", qPrintable(world), double(QFileInfo(world).size()) / 1e6);
        std::printf("loaded %lld ms, first frame %lld ms after Scene was written\n", loadedAt, firstFrameAt);
        if (rates)
            std::printf("steady rate %.1f frames/s over %d s\n", rateSum / rates, rates);
    }
    return rc;
}
