// Time from writing Scene to the first frame on screen, then the steady frame rate.
// Usage: vistaro_viewer_bench [--seconds N] WORLD...   (needs a display: scripts/with-xvfb.sh)
// With several worlds each is loaded in turn into the same widget (a corpus run).
// The 2 M triangle reference world: vistaro_vrml_bench --dump DIR writes DIR/faceset-1m.wrl.
#include "TCortona.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 3;
    if (args.size() >= 2 && args.front() == QLatin1String("--seconds")) {
        seconds = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] WORLD...\n", argv[0]);
        return 2;
    }
    if (args.size() == 1)
        qputenv("VISTARO_TRACE", "1"); // the widget logs its phases
    const bool single = args.size() == 1;

    TCortona view;
    view.resize(800, 600);
    view.show();
    QElapsedTimer clock;
    qint64 loadedAt = -1, firstFrameAt = -1;
    bool loadedOk = false;
    int index = -1, failures = 0, rates = 0;
    double rateSum = 0;
    std::function<void()> next = [&] {
        if (++index >= args.size()) {
            app.exit(failures ? 1 : 0);
            return;
        }
        loadedAt = firstFrameAt = -1;
        clock.start();
        view.setScene(QFileInfo(args.at(index)).absoluteFilePath());
    };
    QObject::connect(&view, &TCortona::OnSceneLoaded, [&](QObject *, bool ok) {
        loadedAt = clock.elapsed();
        loadedOk = ok;
        failures += !ok;
    });
    QObject::connect(&view, &QOpenGLWidget::frameSwapped, [&] {
        if (loadedAt < 0 || firstFrameAt >= 0)
            return;
        firstFrameAt = clock.elapsed();
        const QString world = args.at(index);
        std::printf("%s %s (%.1f MB): loaded %lld ms, first frame %lld ms after Scene was written\n",
                    loadedOk ? "ok  " : "FAIL", qPrintable(world), double(QFileInfo(world).size()) / 1e6, loadedAt,
                    firstFrameAt);
        std::fflush(stdout);
        QTimer::singleShot(single ? seconds * 1000 + 500 : 0, &app, next);
    });
    QObject::connect(&view, &TCortona::OnFrameRateMeasured, [&](QObject *, float fps) {
        if (single && firstFrameAt >= 0 && clock.elapsed() - firstFrameAt > 1000) {
            rateSum += fps;
            ++rates;
        }
    });
    QTimer::singleShot(500, &app, next);
    const int rc = app.exec();
    if (rates)
        std::printf("steady rate %.1f frames/s over %d s\n", rateSum / rates, rates);
    if (!single)
        std::printf("%lld worlds, %d not readable\n", qlonglong(args.size()), failures);
    return rc;
}
