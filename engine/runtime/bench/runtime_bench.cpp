// Event throughput: N independent TimeSensor -> PositionInterpolator -> Transform
// chains advanced frame by frame. Reports events (eventOut sends) per second.
// Script calls: N Scripts fed by one TimeSensor, each call a little arithmetic, so
// that the cost around a call (watch, budget, memory sample) shows.
#include "GeneratedWorlds.h"
#include "runtime/Runtime.h"
#include "vrml/Reader.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cmath>
#include <string>

using namespace vistaro;

namespace {

std::shared_ptr<vrml::Scene> chains(int n)
{
    std::string text = "#VRML V2.0 utf8\n";
    text.reserve(std::size_t(n) * 300);
    for (int i = 0; i < n; ++i) {
        std::string s = std::to_string(i);
        text += "DEF T" + s + " Transform { children Shape { geometry Box {} } }\n";
        text += "DEF C" + s + " TimeSensor { loop TRUE cycleInterval " + std::to_string(1 + i % 7) + " }\n";
        text += "DEF P" + s + " PositionInterpolator { key [0 0.5 1] keyValue [0 0 0, " + s + " 1 0, 0 0 0] }\n";
        text += "ROUTE C" + s + ".fraction_changed TO P" + s + ".set_fraction\n";
        text += "ROUTE P" + s + ".value_changed TO T" + s + ".set_translation\n";
    }
    return vrml::readString(text, "bench.wrl");
}

void BM_TimeSensorChains(benchmark::State &state)
{
    auto scene = chains(int(state.range(0)));
    runtime::Runtime rt(scene);
    double t = 1000;
    rt.advance(t);
    const auto before = rt.eventCount();
    for (auto _ : state) {
        t += 1.0 / 60;
        rt.advance(t);
    }
    const double events = double(rt.eventCount() - before);
    state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["events/frame"] = events / double(state.iterations());
}
BENCHMARK(BM_TimeSensorChains)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ScriptCalls(benchmark::State &state)
{
    static char name[] = "vistaro_runtime_bench";
    static char *argv[] = {name, nullptr};
    static int argc = 1;
    static QCoreApplication app(argc, argv); // QJSEngine needs one
    const int n = int(state.range(0));
    std::string text = "#VRML V2.0 utf8\nDEF C TimeSensor { loop TRUE }\nDEF T Transform {}\n";
    for (int i = 0; i < n; ++i) {
        const std::string s = std::to_string(i);
        text += "DEF S" + s + " Script { eventIn SFFloat f eventOut SFFloat out field SFFloat sum 0\n"
                "  url \"javascript: function f(v) { sum += v * v; out = sum; }\" }\n"
                "ROUTE C.fraction_changed TO S" + s + ".f\n";
    }
    auto scene = vrml::readString(text, "bench.wrl");
    runtime::Runtime rt(scene);
    double t = 1000;
    rt.advance(t);
    for (auto _ : state) {
        t += 1.0 / 60;
        rt.advance(t);
    }
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()) * n, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ScriptCalls)->Arg(100)->Unit(benchmark::kMillisecond);
// Reading a humanoid of `depth` nested Joint PROTOs, collecting its bindables and starting
// a runtime over it (what opening the world costs before the renderer).
void BM_NestedJointsOpen(benchmark::State &state)
{
    const std::string text = bench::nestedJoints(int(state.range(0)));
    for (auto _ : state) {
        auto scene = vrml::readString(text, "bench.wrl");
        runtime::Runtime rt(scene);
        rt.advance(1);
        if (!rt.bound(vrml::NodeKind::Viewpoint)) state.SkipWithError("the inner viewpoint was not bound");
    }
}
BENCHMARK(BM_NestedJointsOpen)->Arg(10)->Arg(20)->Arg(24)->Arg(30)->Unit(benchmark::kMillisecond);

// A pointer move per frame while the viewer circles a world of `n` boxes and one Billboard
// (the picking scene follows the Billboard's turn) or none.
void BM_PointerWhileCircling(benchmark::State &state)
{
    const int n = int(state.range(0));
    std::string text = "#VRML V2.0 utf8\nDEF TS TouchSensor {}\n";
    for (int i = 0; i < n; ++i)
        text += "Transform { translation " + std::to_string(i % 100) + " 0 " + std::to_string(i / 100) +
                " children Shape { geometry Box {} } }\n";
    if (state.range(1)) text += "Billboard { children Shape { geometry Box { size 4 4 0.1 } } }\n";
    auto scene = vrml::readString(text, "bench.wrl");
    runtime::Runtime rt(scene);
    rt.advance(1);
    runtime::ViewerState viewer;
    float angle = 0;
    for (auto _ : state) {
        angle += 0.01f;
        viewer.position = {50 + 80 * std::cos(angle), 5, 50 + 80 * std::sin(angle)};
        rt.setViewer(viewer);
        rt.pointer({viewer.position, {50 - viewer.position.x, -5, 50 - viewer.position.z}}, false);
    }
}
BENCHMARK(BM_PointerWhileCircling)->Args({10000, 0})->Args({10000, 1})->Unit(benchmark::kMillisecond);

// A pointer move per frame while the viewer walks over `n` two-level LODs (LODs keep
// crossing their range, the picking scene follows the levels drawn), or stands still.
void BM_PointerWalkingOverLods(benchmark::State &state)
{
    const int n = int(state.range(0));
    std::string text = "#VRML V2.0 utf8\nDEF TS TouchSensor {}\n";
    for (int i = 0; i < n; ++i)
        text += "Transform { translation " + std::to_string(i % 100 * 3) + " 0 " + std::to_string(i / 100 * 3) +
                " children LOD { range [20] level [ Shape { geometry Box {} } Shape { geometry Box { size 1 0.5 1 } } ] } }\n";
    auto scene = vrml::readString(text, "bench.wrl");
    runtime::Runtime rt(scene);
    rt.advance(1);
    runtime::ViewerState viewer;
    float x = 0;
    for (auto _ : state) {
        if (state.range(1)) x = x > 300 ? 0 : x + 0.1f;
        viewer.position = {x, 5, 10};
        rt.setViewer(viewer);
        rt.pointer({viewer.position, {0, -1, -1}}, false);
    }
}
BENCHMARK(BM_PointerWalkingOverLods)->Args({1000, 1})->Args({10000, 1})->Args({10000, 0})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
