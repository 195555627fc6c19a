// Loading worlds into the viewer widget: time from writing Scene to OnSceneLoaded and to
// the new world's first frame, the longest the GUI thread stayed away from its event loop
// meanwhile, then the steady frame rate.
// Usage: vistaro_viewer_bench [--seconds N] [--runs N] WORLD...   (needs a display: scripts/with-xvfb.sh)
// Each load starts over a small animated world, as a user opening a world from another
// one would; loading that small world again afterwards times leaving the big one.
// With several worlds each is loaded in turn into the same widget (a corpus run).
// Stalls: "until the switch" is every load slice the GUI thread ran while the old world
// was still shown; "switch frame" the frame that first draws the new world; "steady" the
// longest gap between event-loop turns while the new world runs, what drawing it costs anyway.
// "Work in one turn" is the most CPU time the GUI thread itself spent between two turns: a
// stall beyond it is the thread waiting (for a core on a busy machine, or for the driver).
// The 2 M triangle reference world: vistaro_vrml_bench --dump DIR writes DIR/faceset-1m.wrl;
// ../shared/tools/genworld.py writes others (mesh 1000, shapes 150000, shared 2000).
#include "TCortona.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

// A spinning box: frames keep coming while the next world loads, so a stall shows.
constexpr char kOldWorld[] = R"(#VRML V2.0 utf8
DEF T Transform { children Shape { appearance Appearance { material Material { diffuseColor 0.2 0.5 0.9 } }
                                   geometry Box {} } }
DEF C TimeSensor { cycleInterval 4 loop TRUE }
DEF R OrientationInterpolator { key [0 0.5 1] keyValue [0 1 0 0, 0 1 0 3.14159, 0 1 0 6.28318] }
ROUTE C.fraction_changed TO R.set_fraction
ROUTE R.value_changed TO T.set_rotation
)";

// Longest gap between two turns of the GUI thread's event loop inside a window of time.
class StallWatch {
public:
    StallWatch()
    {
        m_clock.start();
        m_tick.setTimerType(Qt::PreciseTimer);
        m_tick.setInterval(1);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { turn(); });
        m_tick.start();
    }
    // Called at the start of an event-loop turn (or anywhere in one): the gap since the last turn counts.
    void turn()
    {
        const double now = ms(), cpu = cpuMs();
        if (m_open && now - m_last > m_longest) {
            m_longest = now - m_last;
            m_longestEnd = now - m_opened;
            m_longestBusy = cpu - m_lastCpu;
        }
        if (m_open)
            m_mostWork = std::max(m_mostWork, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
    }
    void open()
    {
        m_open = true;
        m_longest = m_mostWork = 0;
        m_last = m_opened = ms();
        m_lastCpu = cpuMs();
    }
    // When the longest gap of the last window ended, from the window's start, and how
    // much of it the GUI thread spent on the CPU.
    double longestEnd() const { return m_longestEnd; }
    double longestBusy() const { return m_longestBusy; }
    // The most CPU time the GUI thread spent between two turns: its own work, whatever
    // else the machine runs.
    double mostWork() const { return m_mostWork; }
    // Ends the window at the present moment: the turn in progress counts up to here.
    double close()
    {
        turn();
        m_open = false;
        return m_longest;
    }

private:
    double ms() const { return double(m_clock.nsecsElapsed()) * 1e-6; }
    QElapsedTimer m_clock;
    QTimer m_tick;
    bool m_open = false;
    // The GUI thread's own CPU time: a stall it spent working, not waiting for a core or the driver.
    static double cpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
    }
    double m_longest = 0, m_last = 0, m_opened = 0, m_longestEnd = 0, m_longestBusy = 0, m_lastCpu = 0, m_mostWork = 0;
};

struct Run {
    double loaded = 0, firstFrame = 0, untilSwitch = 0, switchFrame = 0, steady = 0, leaving = 0;
    double untilSwitchAt = 0;   // when the longest stall before the switch ended, after Scene was written
    double untilSwitchBusy = 0; // of it on the CPU
    double untilSwitchWork = 0; // the longest GUI-thread CPU time of one turn before the switch
};

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int seconds = 3, runs = 1;
    while (args.size() >= 2 && (args.front() == QLatin1String("--seconds") || args.front() == QLatin1String("--runs"))) {
        (args.front() == QLatin1String("--seconds") ? seconds : runs) = std::max(args.at(1).toInt(), 1);
        args = args.mid(2);
    }
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: %s [--seconds N] [--runs N] WORLD...\n", argv[0]);
        return 2;
    }
    if (args.size() == 1)
        qputenv("VISTARO_TRACE", "1"); // the widget logs its phases
    const bool single = args.size() == 1;
    QTemporaryDir dir;
    const QString oldWorld = dir.filePath(QStringLiteral("spinning-box.wrl"));
    {
        QFile f(oldWorld);
        if (!f.open(QIODevice::WriteOnly) || f.write(kOldWorld) != qint64(sizeof kOldWorld - 1))
            return 2;
    }

    TCortona view;
    view.resize(800, 600);
    view.show();
    StallWatch stalls;
    QElapsedTimer clock;
    const auto ms = [&] { return double(clock.nsecsElapsed()) * 1e-6; };

    // Per world and run: the old world, then the world measured; the next old world
    // then replaces it (the stall of leaving it).
    enum class Step { Old, World } step = Step::Old;
    int index = 0, run = 0, failures = 0, rates = 0;
    bool loadedOk = false, waitingFrame = false, leaving = false, steady = false;
    double rateSum = 0, untilSwitch = 0;
    std::vector<Run> results;
    Run current;

    const auto summary = [&](const QString &world) {
        if (results.size() < 2)
            return;
        const auto row = [&](const char *what, double Run::*field) {
            std::vector<double> v;
            for (const Run &r : results)
                v.push_back(r.*field);
            std::printf("  %-26s min %7.1f  median %7.1f ms\n", what, *std::min_element(v.begin(), v.end()), median(v));
        };
        std::printf("%s over %zu runs:\n", qPrintable(QFileInfo(world).fileName()), results.size());
        row("loaded", &Run::loaded);
        row("first frame", &Run::firstFrame);
        row("stall until the switch", &Run::untilSwitch);
        row("work in one turn until it", &Run::untilSwitchWork);
        row("stall in the switch frame", &Run::switchFrame);
        row("stall in steady frames", &Run::steady);
        row("stall leaving the world", &Run::leaving);
    };
    const auto load = [&](Step what) {
        step = what;
        waitingFrame = false;
        clock.start();
        stalls.open();
        view.setScene(QFileInfo(what == Step::Old ? oldWorld : args.at(index)).absoluteFilePath());
    };
    QObject::connect(&view, &TCortona::OnSceneLoaded, [&](QObject *, bool ok) {
        untilSwitch = stalls.close();
        const double untilSwitchAt = stalls.longestEnd(), untilSwitchBusy = stalls.longestBusy();
        const double untilSwitchWork = stalls.mostWork();
        stalls.open();
        loadedOk = ok;
        if (step == Step::World) {
            failures += !ok;
            current.loaded = ms();
            current.untilSwitch = untilSwitch;
            current.untilSwitchAt = untilSwitchAt;
            current.untilSwitchBusy = untilSwitchBusy;
            current.untilSwitchWork = untilSwitchWork;
        }
        waitingFrame = true;
    });
    QObject::connect(&view, &TCortona::frameShown, [&] {
        if (!waitingFrame)
            return;
        waitingFrame = false;
        const double switchFrame = stalls.close();
        if (step == Step::Old) {
            if (leaving) {
                leaving = false;
                results.back().leaving = std::max(untilSwitch, switchFrame);
                std::printf("     leaving it: stall %.1f ms\n", results.back().leaving);
                if (run == runs) {
                    summary(args.at(index));
                    results.clear();
                    run = 0;
                    ++index;
                }
                std::fflush(stdout);
            }
            if (index >= args.size()) {
                app.exit(failures ? 1 : 0);
                return;
            }
            // Some frames of the old world first: the load starts while it animates.
            QTimer::singleShot(300, &app, [&] { load(Step::World); });
            return;
        }
        current.firstFrame = ms();
        current.switchFrame = switchFrame;
        const QString world = args.at(index);
        std::printf("%s %s (%.1f MB): loaded %.0f ms, first frame %.0f ms after Scene was written; "
                    "GUI stall until the switch %.1f ms (ending at %.0f ms, %.0f ms of it busy; "
                    "most work in one turn %.1f ms), in the switch frame %.1f ms\n",
                    loadedOk ? "ok  " : "FAIL", qPrintable(world), double(QFileInfo(world).size()) / 1e6,
                    current.loaded, current.firstFrame, current.untilSwitch, current.untilSwitchAt,
                    current.untilSwitchBusy, current.untilSwitchWork, current.switchFrame);
        std::fflush(stdout);
        // The new world runs a while: its own frames are the floor for any stall.
        stalls.open();
        steady = true;
        const bool last = single && run + 1 == runs;
        QTimer::singleShot(last ? seconds * 1000 + 500 : 1000, &app, [&] {
            steady = false;
            current.steady = stalls.close();
            std::printf("     steady frames: stall %.1f ms\n", current.steady);
            results.push_back(current);
            ++run;
            leaving = true;
            load(Step::Old);
        });
    });
    QObject::connect(&view, &TCortona::OnFrameRateMeasured, [&](QObject *, float fps) {
        if (single && run + 1 == runs && steady && ms() - current.firstFrame > 1000) {
            rateSum += fps;
            ++rates;
        }
    });
    QTimer::singleShot(500, &app, [&] { load(Step::Old); });
    const int rc = app.exec();
    if (rates)
        std::printf("steady rate %.1f frames/s over %d s\n", rateSum / rates, rates);
    if (!single)
        std::printf("%lld worlds, %d not readable\n", qlonglong(args.size()), failures);
    return rc;
}
