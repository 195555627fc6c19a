// What a world left alone costs: the process's CPU time per second of wall time (cores)
// and the frames drawn, measured after the load has settled.
// Usage: vistaro_idle_cpu_bench [--seconds N] WORLD...   (needs a display: scripts/with-xvfb.sh)
#include "TCortona.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>

#include <sys/resource.h>

#include <cstdio>
#include <functional>

namespace {
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 5;
    if (args.size() >= 2 && args.front() == QLatin1String("--seconds")) {
        seconds = args.at(1).toInt();
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] WORLD...\n", argv[0]);
        return 2;
    }
    TCortona view;
    view.resize(804, 623);
    view.show();
    int index = -1, frames = 0;
    double cpuStart = 0;
    QElapsedTimer wall;
    std::function<void()> next = [&] {
        if (++index >= args.size()) {
            app.exit(0);
            return;
        }
        view.setScene(QFileInfo(args.at(index)).absoluteFilePath());
    };
    QObject::connect(&view, &TCortona::frameShown, [&] { ++frames; });
    QObject::connect(&view, &TCortona::OnSceneLoaded, [&](QObject *, bool) {
        QTimer::singleShot(2000, [&] { // the load's own frames and freeing land first
            frames = 0;
            cpuStart = cpuSeconds();
            wall.start();
            QTimer::singleShot(seconds * 1000, [&] {
                const double s = double(wall.elapsed()) / 1000.0;
                std::printf("%s: %.3f cores, %.1f frames/s over %.1f s\n", qPrintable(args.at(index)),
                            (cpuSeconds() - cpuStart) / s, frames / s, s);
                std::fflush(stdout);
                next();
            });
        });
    });
    QTimer::singleShot(0, next);
    return app.exec();
}
