// Reader throughput on generated worlds. `vistaro_vrml_bench --dump DIR` writes the
// worlds to DIR (for comparing other readers on the same text) and exits.
#include "GeneratedWorlds.h"
#include "vrml/Reader.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace vistaro::vrml;
using vistaro::bench::bigFaceSet;
using vistaro::bench::manyBoxes;
using vistaro::bench::manySmallFaceSets;
using vistaro::bench::oneLineWorld;

// The text is built on the first call and then kept until the process ends. Callers share this one
// string, so every reader is given identical bytes, and a run that filters this benchmark out
// never pays for building it.
const std::string &faceSetText()
{
    // 1000 x 1000 points make 1,000,000 vertices and 2 * 999 * 999 = 1,996,002 triangles. With the
    // default arguments the heights are the noise, not the rolling hills.
    static const std::string s = bigFaceSet(1000);
    return s;
}
const std::string &boxesText()
{
    // 20000 boxes fill two layers of 100 x 100, because the generator takes x from i % 100, y from
    // i / 100 % 100 and z from i / 10000.
    static const std::string s = manyBoxes(20000);
    return s;
}

const std::string &smallFaceSetsText()
{
    // 40000 sets of 8 points come to 320,000 points in all, but each array is tiny: 24 floats and
    // 15 indices.
    static const std::string s = manySmallFaceSets(40000);
    return s;
}

const std::string &oneLineText()
{
    // 10u << 20 is 10,485,760 bytes. The generator stops after the box that crosses this size, so
    // the text ends slightly longer.
    static const std::string s = oneLineWorld(10u << 20);
    return s;
}

// Shared timing loop for worlds read from memory. The text arrives as a const reference, so the
// reader cannot take it over and each iteration starts from the same bytes. It is built while the
// caller evaluates the argument, before timing starts.
void run(benchmark::State &state, const std::string &text, const ReadOptions &options = {})
{
    for (auto _ : state) {
        auto scene = readString(text, "bench.wrl", options);
        // A recorded error counts as failure even when ok is set; otherwise a world read only in
        // part would show up as a fast one.
        if (!scene->ok || scene->errorCount()) state.SkipWithError("world did not read cleanly");
        benchmark::DoNotOptimize(scene.get());
        state.PauseTiming(); // freeing the scene is not reading it
        // Freed by hand while the clock is stopped; left to the end of the loop body, the
        // destructor would run after ResumeTiming and be measured.
        scene.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    // A plain counter, not a rate: the size of one text in units of 10^6 bytes.
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}

void BM_FaceSet1M(benchmark::State &state) { run(state, faceSetText()); }
void BM_Boxes20k(benchmark::State &state) { run(state, boxesText()); }
// The two seconds are measured time, so the paused freeing of scenes makes the real run longer.
BENCHMARK(BM_FaceSet1M)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Boxes20k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_Cubes20k_Vrml1(benchmark::State &state)
{
    // Same count, positions and colours as the boxes world, so the two results compare the VRML
    // 1.0 and VRML97 paths on like content.
    static const std::string text = vistaro::bench::manyCubesVrml1(20000);
    run(state, text);
}
BENCHMARK(BM_Cubes20k_Vrml1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_SmallFaceSets40k(benchmark::State &state) { run(state, smallFaceSetsText()); }
BENCHMARK(BM_SmallFaceSets40k)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A 10 MB world on one line: positions must not cost a scan of the line each.
void BM_OneLine10MB(benchmark::State &state) { run(state, oneLineText()); }
BENCHMARK(BM_OneLine10MB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One mesh of 1 M points in three encodings; VRML97 also on one thread.
const std::string &triangleMesh(vistaro::bench::MeshEncoding e)
{
    // The order must match the enumerators of MeshEncoding, since the value is used as the index:
    // X3dClassic is 2 and picks texts[2]. The first call builds all four meshes, whichever one is
    // asked for, and they stay in memory from then on.
    static const std::string texts[] = {vistaro::bench::bigTriangleMesh(1000, vistaro::bench::MeshEncoding::Vrml97),
                                        vistaro::bench::bigTriangleMesh(1000, vistaro::bench::MeshEncoding::X3dXml),
                                        vistaro::bench::bigTriangleMesh(1000, vistaro::bench::MeshEncoding::X3dClassic),
                                        vistaro::bench::bigTriangleMesh(1000, vistaro::bench::MeshEncoding::Vrml1)};
    return texts[static_cast<int>(e)];
}
ReadOptions oneThread()
{
    ReadOptions o;
    o.threads = false;
    return o;
}
void BM_TriangleMesh1M_Vrml97(benchmark::State &state) { run(state, triangleMesh(vistaro::bench::MeshEncoding::Vrml97)); }
void BM_TriangleMesh1M_Vrml97OneThread(benchmark::State &state)
{
    // Reads the very same string as the threaded variant, so only the options differ.
    run(state, triangleMesh(vistaro::bench::MeshEncoding::Vrml97), oneThread());
}
void BM_TriangleMesh1M_X3dXml(benchmark::State &state) { run(state, triangleMesh(vistaro::bench::MeshEncoding::X3dXml)); }
void BM_TriangleMesh1M_X3dXmlOneThread(benchmark::State &state)
{
    run(state, triangleMesh(vistaro::bench::MeshEncoding::X3dXml), oneThread());
}
void BM_TriangleMesh1M_X3dClassic(benchmark::State &state)
{
    run(state, triangleMesh(vistaro::bench::MeshEncoding::X3dClassic));
}
BENCHMARK(BM_TriangleMesh1M_Vrml97)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_Vrml97OneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_X3dXml)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_X3dXmlOneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_X3dClassic)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// The same worlds opened as files, the way a user opens them: big ones are mapped, and
// the XML is parsed in the mapping rather than in a copy.
void runFile(benchmark::State &state, vistaro::bench::MeshEncoding e, const char *name, const ReadOptions &options = {})
{
    const std::string &text = triangleMesh(e);
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the first read. Binary mode keeps its length equal to text.size(), used for the
    // throughput below.
    std::ofstream(path, std::ios::binary) << text;
    for (auto _ : state) {
        auto scene = readFile(path, options);
        if (!scene->ok || scene->errorCount()) state.SkipWithError("world did not read cleanly");
        benchmark::DoNotOptimize(scene.get());
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove(path);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
void BM_TriangleMesh1M_Vrml97OneThreadFile(benchmark::State &state)
{
    runFile(state, vistaro::bench::MeshEncoding::Vrml97, "vistaro-bench-mesh.wrl", oneThread());
}
void BM_TriangleMesh1M_X3dXmlFile(benchmark::State &state)
{
    runFile(state, vistaro::bench::MeshEncoding::X3dXml, "vistaro-bench-mesh.x3d");
}
void BM_TriangleMesh1M_X3dXmlOneThreadFile(benchmark::State &state)
{
    runFile(state, vistaro::bench::MeshEncoding::X3dXml, "vistaro-bench-mesh.x3d", oneThread());
}
// Text the reader may take over (a caller's own buffer): parsed where it lies, as a file is.
void BM_TriangleMesh1M_X3dXmlOneThreadOwnedString(benchmark::State &state)
{
    const std::string &text = triangleMesh(vistaro::bench::MeshEncoding::X3dXml);
    for (auto _ : state) {
        // The reader consumes its argument, so every iteration needs a fresh copy, made with the
        // clock stopped.
        state.PauseTiming();
        std::string own = text;
        state.ResumeTiming();
        // std::move selects the overload that takes ownership; passing own as an lvalue would
        // measure the same case as run().
        auto scene = readString(std::move(own), "bench.x3d", oneThread());
        if (!scene->ok || scene->errorCount()) state.SkipWithError("world did not read cleanly");
        benchmark::DoNotOptimize(scene.get());
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_TriangleMesh1M_X3dXmlOneThreadOwnedString)->Unit(benchmark::kMillisecond)->MinTime(2.0);
// A world of 40 X3D XML Inlines of 10 k points each (about 600 kB, read whole, not mapped).
void BM_X3dXmlInlines40(benchmark::State &state)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "vistaro-bench-inlines";
    std::filesystem::create_directories(dir);
    // 100 x 100 points, so 10,000 vertices and 2 * 99 * 99 = 19,602 triangles per part.
    const std::string part = vistaro::bench::bigTriangleMesh(100, vistaro::bench::MeshEncoding::X3dXml);
    std::string world = "#VRML V2.0 utf8\n";
    for (int i = 0; i < 40; ++i) {
        const std::string name = "part" + std::to_string(i) + ".x3d";
        std::ofstream(dir / name, std::ios::binary) << part;
        // The URLs are bare file names, so world.wrl has to lie in the same directory as the
        // parts.
        world += "Inline { url \"" + name + "\" }\n";
    }
    const std::string path = (dir / "world.wrl").string();
    std::ofstream(path, std::ios::binary) << world;
    for (auto _ : state) {
        auto scene = readFile(path, oneThread());
        if (!scene->ok || scene->errorCount()) state.SkipWithError("world did not read cleanly");
        benchmark::DoNotOptimize(scene.get());
        state.PauseTiming();
        scene.reset();
        state.ResumeTiming();
    }
    std::filesystem::remove_all(dir);
    // Counts only the 40 parts; the short world file that lists them is left out. The 40 here and
    // in the counter must follow the loop above.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * part.size() * 40));
    state.counters["MB"] = static_cast<double>(part.size() * 40) / 1e6;
}
// Benchmarks run in the order they are registered, not the order they are defined.
BENCHMARK(BM_X3dXmlInlines40)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_Vrml97OneThreadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_X3dXmlFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_X3dXmlOneThreadFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
void BM_TriangleMesh1M_Vrml1(benchmark::State &state) { run(state, triangleMesh(vistaro::bench::MeshEncoding::Vrml1)); }
void BM_TriangleMesh1M_Vrml1OneThread(benchmark::State &state)
{
    run(state, triangleMesh(vistaro::bench::MeshEncoding::Vrml1), oneThread());
}
BENCHMARK(BM_TriangleMesh1M_Vrml1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_TriangleMesh1M_Vrml1OneThread)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv)
{
    // Handled before the benchmark library sees the arguments, and only for exactly this form;
    // anything else goes on to Initialize. Only the two texts written here are built.
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
        // DIR must already exist, as ofstream creates files but no directories.
        std::ofstream(std::string(argv[2]) + "/faceset-1m.wrl", std::ios::binary) << faceSetText();
        std::ofstream(std::string(argv[2]) + "/boxes-20k.wrl", std::ios::binary) << boxesText();
        return 0;
    }
    // Takes argc by address because it removes the flags it recognises; it has to come before the
    // run so that filters and output options apply.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
