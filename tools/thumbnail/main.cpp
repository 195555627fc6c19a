// vistaro-thumbnailer -s SIZE INPUT OUTPUT: a file manager's picture of a world.
// Called on whatever files a user has, so it is bounded: no network, no scripts, a
// time limit and an address-space cap; any failure exits non-zero and the file manager
// falls back to its icon.
#include "HeadlessPlatform.h"
#include "Snapshot.h"
#include "render/OffscreenRenderer.h"

#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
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
// Antialiasing by drawing at twice the size and averaging down: multisampling on the
// software rasteriser costs several times the whole draw in extra shader compilation.
constexpr int Supersampling = 2;
constexpr int MaxSize = 4096;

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
    if (positional.size() != 2 || size <= 0 || size > MaxSize)
        return usage();

    // A runaway file ends the process, not the file manager's patience.
    std::signal(SIGALRM, [](int) { _exit(3); });
    alarm(TimeLimitSeconds);
    const rlimit cap{AddressSpaceBytes, AddressSpaceBytes};
    setrlimit(RLIMIT_AS, &cap);

    // First, so that the driver loads while Qt starts and the world is read.
    vistaro::headless::selectPlatform(vistaro::headless::Choice::Always);
    qInstallMessageHandler(silence);
    // The platform is linked in and PNG is built into Qt: no plugin folders to scan.
    QCoreApplication::setLibraryPaths({});
    QGuiApplication app(argc, argv);

    vistaro::snapshot::Request request;
    const QUrl url(positional[0]);
    request.world = url.isLocalFile() ? url.toLocalFile() : positional[0];
    request.output = positional[1];
    const int scale = size * Supersampling <= MaxSize ? Supersampling : 1;
    request.size = QSize(size * scale, size * scale);
    request.background = QColor(0xE8, 0xE8, 0xE8); // neutral beside the file manager's icons
    QString error;
    QStringList log;
    try {
        // Read as loaded: no runtime, so no script runs (and none is even linked in).
        vistaro::snapshot::Staged staged;
        const auto scene = vistaro::snapshot::readWorld(request, error, log);
        vistaro::render::OffscreenRenderer renderer;
        if (!scene || !vistaro::snapshot::stageScene(request, *scene, staged, error, log) ||
            !renderer.create(request.size, &error, vistaro::render::ShaderFeatures::of(*staged.prepared))) {
            std::fprintf(stderr, "vistaro-thumbnailer: %s\n", qPrintable(error));
            return 1;
        }
        QImage image = vistaro::snapshot::drawStaged(renderer, request, staged, log);
        if (scale > 1)
            image = image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QFile file(request.output);
        QImageWriter writer(&file, "png");
        writer.setCompression(20); // Qt's 0-100 scale: zlib level 1, half the default's encoding time
        if (!file.open(QIODevice::WriteOnly) || !writer.write(image) || !file.flush()) {
            std::fprintf(stderr, "vistaro-thumbnailer: cannot write %s\n", qPrintable(request.output));
            return 1;
        }
        file.close();
        // Tearing down the world, the renderer, Qt and the driver would add a fifth to the
        // run (fontconfig is even loaded just to be unloaded); the file is closed.
        _exit(0);
    } catch (const std::bad_alloc &) {
        std::fputs("vistaro-thumbnailer: out of memory\n", stderr);
        return 1;
    }
}
