// Text to drawable meshes, end to end: read the generated world, then build every
// shape's geometry as the renderer asks for it. Wall-clock times: reading and
// building spread big arrays over the usable cores.
#include "GeneratedWorlds.h"
#include "geometry/Build.h"
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace vistaro;

namespace {

struct GeometryNodes : vrml::SceneVisitor {
    std::vector<const vrml::Node *> nodes;
    bool enter(const vrml::Node &node) override
    {
        if (geometry::isMeshGeometry(node.kind())) nodes.push_back(&node);
        return true;
    }
};

void run(benchmark::State &state, const std::string &text, bool facetNormals)
{
    std::size_t triangles = 0;
    for (auto _ : state) {
        auto scene = vrml::readString(text, "bench.wrl");
        if (!scene->ok || scene->errorCount()) state.SkipWithError("world did not read cleanly");
        GeometryNodes geometry;
        vrml::traverse(*scene, geometry);
        vistaro::vrml::DiagnosticList warnings;
        std::vector<std::vector<geometry::Mesh>> meshes;
        triangles = 0;
        for (const vrml::Node *n : geometry.nodes) {
            meshes.push_back(geometry::buildGeometry(*n, warnings, geometry::BuildOptions{{}, facetNormals}));
            for (const geometry::Mesh &m : meshes.back()) triangles += m.primitiveCount();
        }
        benchmark::DoNotOptimize(meshes.data());
        state.PauseTiming(); // freeing the scene and meshes is not reading them
        meshes.clear();
        scene.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["triangles"] = static_cast<double>(triangles);
}

const std::string &flatText()
{
    static const std::string s = bench::bigFaceSet(1000);
    return s;
}
const std::string &rollingText()
{
    static const std::string s = bench::bigFaceSet(1000, "creaseAngle 0.5 ", true);
    return s;
}
const std::string &noisyText()
{
    static const std::string s = bench::bigFaceSet(1000, "creaseAngle 0.5 ");
    return s;
}
const std::string &boxesText()
{
    static const std::string s = bench::manyBoxes(20000);
    return s;
}

} // namespace

// As the renderer builds it: flat faces lit by their plane.
BENCHMARK_CAPTURE(run, faceset1M_flat_renderer, flatText(), true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Every corner with its own normal.
BENCHMARK_CAPTURE(run, faceset1M_flat_normals, flatText(), false)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Smooth normals with creases: hills (smooth almost everywhere), and noise (creases
// almost everywhere, so nearly every corner needs the exact rule).
BENCHMARK_CAPTURE(run, faceset1M_rolling_crease05, rollingText(), true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK_CAPTURE(run, faceset1M_noisy_crease05, noisyText(), true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
// Growth with size: grids of 250, 500, 1000 and 1400 points a side (5 to 155 MB).
void BM_FlatBySize(benchmark::State &state)
{
    static std::map<std::int64_t, std::string> texts;
    std::string &text = texts[state.range(0)];
    if (text.empty()) text = bench::bigFaceSet(static_cast<int>(state.range(0)));
    run(state, text, true);
}
BENCHMARK(BM_FlatBySize)->Arg(250)->Arg(500)->Arg(1000)->Arg(1400)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK_CAPTURE(run, boxes20k, boxesText(), true)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

BENCHMARK_MAIN();
