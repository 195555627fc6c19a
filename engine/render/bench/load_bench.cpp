// What a world costs from its file to a draw-ready scene, as the viewer's loader does it:
// reading, then preparing (meshes, textures, batches). Best of a few runs per file, then
// the median and the 95th percentile over the files (a folder of KiCad models is what
// browsing with the cursor keys walks through).
//   vistaro_load_bench [--runs N] WORLD|FOLDER...
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

// Interpolates between the two nearest ranks of a sorted copy, so the caller's vector keeps its
// order. With 5 values and p = 95, k = 3.8, and the result lies 0.8 of the way from v[3] to v[4].
// v must not be empty, since size() - 1 would wrap round; main returns early when there are no
// worlds.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const double k = double(v.size() - 1) * p / 100.0;
    const std::size_t lo = std::size_t(k), hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (k - double(lo));
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is constructed, which is when Qt picks its platform
    // plugin; with offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = 5;
    std::vector<std::string> worlds;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
            continue;
        }
        const std::filesystem::path p = argv[i];
        if (std::filesystem::is_directory(p)) {
            std::vector<std::string> names;
            // Looks at this folder alone, not its subfolders, and takes the extension in lower
            // case. Directory order is unspecified, hence the sort below, which keeps the output
            // lines in the same order from run to run.
            for (const auto &e : std::filesystem::directory_iterator(p))
                if (e.path().extension() == ".wrl") names.push_back(e.path().string());
            std::sort(names.begin(), names.end());
            worlds.insert(worlds.end(), names.begin(), names.end());
        } else {
            worlds.push_back(p.string());
        }
    }
    if (worlds.empty()) {
        std::fprintf(stderr, "usage: vistaro_load_bench [--runs N] WORLD|FOLDER...\n");
        return 2;
    }
    std::vector<double> reads, prepares, totals;
    for (const std::string &world : worlds) {
        // Each minimum is kept on its own, so the best read and the best prepare may come from
        // different runs, and bestTotal can be larger than their sum.
        double bestRead = 1e300, bestPrepare = 1e300, bestTotal = 1e300;
        std::size_t triangles = 0;
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            auto scene = vistaro::vrml::readFile(world);
            const auto t1 = Clock::now();
            auto prepared = vistaro::render::prepareScene(*scene);
            const auto t2 = Clock::now();
            bestRead = std::min(bestRead, ms(t0, t1));
            bestPrepare = std::min(bestPrepare, ms(t1, t2));
            bestTotal = std::min(bestTotal, ms(t0, t2));
            // Reset in each run: the printed count is that of one prepared scene, not a sum over
            // the runs.
            triangles = 0;
            for (const auto &b : prepared->batches) triangles += b.triangleCount;
        }
        reads.push_back(bestRead);
        prepares.push_back(bestPrepare);
        totals.push_back(bestTotal);
        // With more than 20 worlds the lines per file are left out and the summary stands alone.
        if (worlds.size() <= 20)
            std::printf("%s: read %.2f ms, prepare %.2f ms (%zu triangles)\n", world.c_str(), bestRead, bestPrepare,
                        triangles);
    }
    if (worlds.size() > 1)
        std::printf("%zu worlds, best of %d runs each: read p50 %.2f p95 %.2f ms; prepare p50 %.2f p95 %.2f ms; "
                    "both p50 %.2f p95 %.2f ms\n",
                    worlds.size(), runs, percentile(reads, 50), percentile(reads, 95), percentile(prepares, 50),
                    percentile(prepares, 95), percentile(totals, 50), percentile(totals, 95));
    return 0;
}
