// Reads every world of the shared corpus (VISTARO_CORPUS or fetch-corpus's default cache):
// no crash, no hang, every file gets an answer. Skipped when no corpus is present.
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

using namespace vistaro::vrml;
namespace fs = std::filesystem;

namespace {

fs::path corpusDir()
{
    if (const char *env = std::getenv("VISTARO_CORPUS")) return env;
    // Where fetch-corpus puts the worlds by default; the test never downloads.
    if (const char *home = std::getenv("HOME")) return fs::path(home) / ".cache/vistaro-corpus/worlds";
    return {};
}

struct Nothing : SceneVisitor {
    std::size_t n = 0;
    bool enter(const Node &) override { return ++n > 0; }
};

TEST(Corpus, EveryWorldReadsWithoutCrashing)
{
    fs::path dir = corpusDir();
    if (dir.empty() || !fs::is_directory(dir)) GTEST_SKIP() << "no corpus (set VISTARO_CORPUS or run fetch-corpus)";
    std::size_t files = 0, ok = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied)) {
        if (!e.is_regular_file()) continue;
        std::string ext = e.path().extension().string();
        for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".wrl" && ext != ".wrz" && ext != ".gz") continue;
        auto t0 = std::chrono::steady_clock::now();
        auto scene = readFile(e.path().string());
        Nothing v;
        TraverseOptions opt;
        opt.maxVisits = 10'000'000;
        traverse(*scene, v, opt);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_LT(s, 60.0) << e.path();
        ++files;
        ok += scene->ok;
        if (!scene->ok && !scene->diagnostics.empty())
            std::printf("not read: %s: %s\n", e.path().c_str(), scene->diagnostics[0].message.c_str());
    }
    std::printf("%zu worlds, %zu read\n", files, ok);
    if (files == 0) GTEST_SKIP() << "corpus folder " << dir << " holds no worlds";
}

} // namespace
