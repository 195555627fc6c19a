#include "HeadlessPlatform.h"
#include "Snapshot.h"

#include <QGuiApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    using namespace vistaro::snapshot;
    QStringList args;
    for (int i = 1; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (args.contains("--help") || args.contains("-h")) {
        std::fputs(qPrintable(usage()), stdout);
        return 0;
    }
    Request request;
    QString error;
    if (!parseArguments(args, request, error)) {
        std::fprintf(stderr, "vistaro-snapshot: %s\n%s", qPrintable(error), qPrintable(usage()));
        return 1;
    }
    vistaro::headless::selectPlatform(); // no display server needed
    QGuiApplication app(argc, argv);
    QImage image;
    QStringList log;
    const bool ok = renderWorld(request, image, error, log);
    for (const QString &line : log) std::fprintf(stderr, "%s\n", qPrintable(line));
    if (!ok) {
        std::fprintf(stderr, "vistaro-snapshot: %s\n", qPrintable(error));
        return 1;
    }
    if (!image.save(request.output)) {
        std::fprintf(stderr, "vistaro-snapshot: cannot write %s\n", qPrintable(request.output));
        return 1;
    }
    return 0;
}
