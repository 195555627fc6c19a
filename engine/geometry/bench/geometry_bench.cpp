// Builder throughput on the reference world: one IndexedFaceSet, 1 M points, 2 M triangles;
// and the cases of small input with much work: repeated spine points, counting spheres.
// Wall-clock times: the builder spreads big meshes over the usable cores.
#include "geometry/detail/FaceSet.h"
#include "geometry/detail/Grid.h"
#include "geometry/Primitives.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace vistaro::geometry;

namespace {

struct Grid {
    std::vector<float> coords;
    std::vector<std::int32_t> triangles, quads;
};

// A rolling terrain of n x n points, as triangles and as quads.
const Grid &grid()
{
    static const Grid g = [] {
        const int n = 1000;
        Grid g;
        g.coords.reserve(3 * n * n);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                g.coords.insert(g.coords.end(),
                                {float(i), 20 * std::sin(i * 0.05f) * std::cos(j * 0.07f), float(j)});
        g.triangles.reserve(8 * (n - 1) * (n - 1));
        g.quads.reserve(5 * (n - 1) * (n - 1));
        for (int j = 0; j + 1 < n; ++j)
            for (int i = 0; i + 1 < n; ++i) {
                const int a = j * n + i, b = a + 1, c = a + n + 1, d = a + n;
                g.triangles.insert(g.triangles.end(), {a, d, c, -1, a, c, b, -1});
                g.quads.insert(g.quads.end(), {a, d, c, b, -1});
            }
        return g;
    }();
    return g;
}

void run(benchmark::State &state, bool quads, float crease, bool convex, bool weld = true)
{
    const Grid &g = grid();
    FaceSetInput in;
    in.coords = g.coords;
    in.coordIndex = quads ? g.quads : g.triangles;
    in.creaseAngle = crease;
    in.convex = convex;
    in.defaultTexCoords = false;
    in.weldCoincidentPoints = weld;
    std::size_t triangles = 0, vertices = 0;
    for (auto _ : state) {
        vistaro::vrml::DiagnosticList warnings;
        Mesh m = buildIndexedFaceSet(in, warnings);
        triangles = m.primitiveCount();
        vertices = m.vertexCount();
        benchmark::DoNotOptimize(m.indices.data());
        state.PauseTiming(); // freeing the result is not building it
        m = Mesh{};
        state.ResumeTiming();
    }
    state.counters["triangles"] = double(triangles);
    state.counters["vertices"] = double(vertices);
    state.counters["triangles/s"] = benchmark::Counter(double(triangles), benchmark::Counter::kIsIterationInvariantRate);
}

// A spine of 100 000 copies of one point: frames for coincident points.
void repeatedSpine(benchmark::State &state)
{
    const std::vector<float> spine(3 * 100000, 0.0f), cross = {0, 0, 1, 0, 1, 1};
    ExtrusionInput in;
    in.spine = spine;
    in.crossSection = cross;
    for (auto _ : state) {
        vistaro::vrml::DiagnosticList warnings;
        Mesh m = buildExtrusion(in, warnings);
        benchmark::DoNotOptimize(m.indices.data());
    }
}

// A cap that a fuzzer found: a self-intersecting zigzag over six points, then runs of
// points on one line, where every ear test sees every other vertex.
void zigzagCap(benchmark::State &state)
{
    std::vector<float> cross;
    for (int i = 0; i < 120; ++i) cross.insert(cross.end(), {0, 0, 1, 1, 2, 0, 0, 1, 1, 0, 2, 1});
    for (int i = 0; i < 160; ++i)
        for (int k = 0; k <= 8; ++k) cross.insert(cross.end(), {0, float(k), 0});
    if (cross.size() % 2) cross.pop_back();
    const std::vector<float> spine = {0, 0, 0, 0, 1, 0};
    ExtrusionInput in;
    in.spine = spine;
    in.crossSection = cross;
    for (auto _ : state) {
        vistaro::vrml::DiagnosticList warnings;
        Mesh m = buildExtrusion(in, warnings);
        benchmark::DoNotOptimize(m.indices.data());
    }
}

// What vistaro-info does per Sphere node: its size from the tessellation, or a build.
void sphereCount(benchmark::State &state, bool build)
{
    std::size_t triangles = 0;
    for (auto _ : state) {
        triangles = build ? buildSphere(1).primitiveCount() : sphereSize(1).triangles;
        benchmark::DoNotOptimize(triangles);
    }
    state.counters["triangles"] = double(triangles);
}

} // namespace

BENCHMARK(repeatedSpine)->Unit(benchmark::kMillisecond);
BENCHMARK(zigzagCap)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(sphereCount, counted, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(sphereCount, built, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(run, triangles_crease05, false, 0.5f, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(run, triangles_crease05_noweld, false, 0.5f, true, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(run, quads_crease05, true, 0.5f, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(run, quads_crease05_convexFALSE, true, 0.5f, false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(run, triangles_flat, false, 0.0f, true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

BENCHMARK_MAIN();
