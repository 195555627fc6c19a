// vistaro-thumbnailer -s SIZE INPUT OUTPUT: a file manager's picture of a world.
// Called on whatever files a user has, so it is bounded: no network, no scripts, a
// time limit and an address-space cap; any failure exits non-zero and the file manager
// falls back to its icon.
#include "HeadlessPlatform.h"
#include "Snapshot.h"

#include <QGuiApplication>
#include <QUrl>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr unsigned TimeLimitSeconds = 20;
constexpr rlim_t AddressSpaceBytes = rlim_t(6) << 30;

void silence(QtMsgType, const QMessageLogContext &, const QString &) {}

int usage()
{
    std::fputs("usage: vistaro-thumbnailer -s SIZE INPUT OUTPUT.png\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    int size = 0;
    QStringList positional;
    for (int i = 1; i < argc; ++i) {
        const QString a = QString::fromLocal8Bit(argv[i]);
        if (a == QLatin1String("-s") && i + 1 < argc)
            size = QString::fromLocal8Bit(argv[++i]).toInt();
        else
            positional << a;
    }
    if (positional.size() != 2 || size <= 0 || size > 4096)
        return usage();

    // A runaway file ends the process, not the file manager's patience.
    std::signal(SIGALRM, [](int) { _exit(3); });
    alarm(TimeLimitSeconds);
    const rlimit cap{AddressSpaceBytes, AddressSpaceBytes};
    setrlimit(RLIMIT_AS, &cap);

    qInstallMessageHandler(silence);
    vistaro::headless::selectPlatform();
    QGuiApplication app(argc, argv);

    vistaro::snapshot::Request request;
    const QUrl url(positional[0]);
    request.world = url.isLocalFile() ? url.toLocalFile() : positional[0];
    request.output = positional[1];
    request.size = QSize(size, size);
    request.antialiasing = 4;
    request.background = QColor(0xE8, 0xE8, 0xE8); // neutral beside the file manager's icons
    QImage image;
    QString error;
    QStringList log;
    try {
        if (!vistaro::snapshot::renderWorld(request, image, error, log)) {
            std::fprintf(stderr, "vistaro-thumbnailer: %s\n", qPrintable(error));
            return 1;
        }
    } catch (const std::bad_alloc &) {
        std::fputs("vistaro-thumbnailer: out of memory\n", stderr);
        return 1;
    }
    if (!image.save(request.output, "PNG")) {
        std::fprintf(stderr, "vistaro-thumbnailer: cannot write %s\n", qPrintable(request.output));
        return 1;
    }
    return 0;
}
