// The loader's whole body for each world of a folder (read, prepare, runtime), off any
// window: what a key in the scene list waits for before the caption changes.
// Usage: vistaro_load_world_bench [--rounds N] FOLDER
// Prints p50 / p95 / max over every load of the read, the build (preparing and the
// runtime) and the total, in ms.
#include "NetworkFetcher.h"
#include "SceneLoader.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size() - 1) * p / 100.0 + 0.5))];
}

void row(const char *what, const std::vector<double> &v)
{
    std::printf("  %-6s p50 %6.1f  p95 %6.1f  max %6.1f ms\n", what, percentile(v, 50), percentile(v, 95),
                v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 3;
    QString folder;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            folder = QString::fromLocal8Bit(argv[i]);
    }
    const QStringList names = QDir(folder).entryList({QStringLiteral("*.wrl"), QStringLiteral("*.wrz")}, QDir::Files,
                                                     QDir::Name);
    if (names.isEmpty()) {
        std::fprintf(stderr, "usage: vistaro_load_world_bench [--rounds N] FOLDER (with .wrl worlds)\n");
        return 2;
    }
    auto network = std::make_shared<vistaro::viewer::NetworkThread>();
    std::vector<double> read, build, total;
    int failed = 0;
    for (int r = 0; r < rounds; ++r) {
        for (const QString &name : names) {
            auto cancel = std::make_shared<std::atomic<bool>>(false);
            vistaro::viewer::LoadProgress progress;
            QElapsedTimer clock;
            clock.start();
            std::shared_ptr<vistaro::viewer::LoadResult> result =
                vistaro::viewer::loadWorld(QDir(folder).filePath(name), network, cancel, progress);
            const double ms = double(clock.nsecsElapsed()) * 1e-6;
            if (!result->success || !result->runtime) {
                ++failed;
                continue;
            }
            read.push_back(double(result->fetchMs + result->parseMs));
            build.push_back(double(result->buildMs));
            total.push_back(ms);
            // As the viewer does: the old world goes on the retiring thread, which the next load waits for.
            vistaro::viewer::SceneLoader::retire([result = std::move(result)]() mutable { result.reset(); });
        }
    }
    std::printf("%s: %d worlds x %d rounds (%d failed)\n", qPrintable(folder), int(names.size()), rounds, failed);
    row("read", read);
    row("build", build);
    row("total", total);
    return failed ? 1 : 0;
}
