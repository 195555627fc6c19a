// Frame rate while orbiting a world, ours against view3dscene in the same run.
// Usage: vistaro_orbit_bench [--seconds N] [--runs N] [--size WxH] [--no-peer] [--whole] WORLD...
// Run under a display (scripts/with-xvfb.sh). Both views see the whole world from 45
// degrees above, fitted to the window, and turn round its vertical axis in 8 s: we move
// the camera, the peer's wrapper world turns a Transform round the world (the headlight
// follows the eye, so the pictures match). Turns alternate: while one side draws the
// other is stopped (SIGSTOP), so both meet the same machine load. The peer's frames are
// counted by Mesa's HUD (GALLIUM_HUD_DUMP_DIR), which sees every swap; its window title
// gives its own figure; ours prints the time a frame spends finding the triangles it leaves
// out. --whole also times our turns with every triangle sent to GL
// (RenderOptions::dropUnseenTriangles off), alternating with the culled ones. The worlds:
// ../shared/tools/genworld.py mesh 250 / mesh 1000.
#include "render/detail/Batcher.h"
#include "render/OffscreenRenderer.h"
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <numbers>
#include <optional>
#include <vector>

using namespace vistaro;
using namespace vistaro::render;
using Clock = std::chrono::steady_clock;

namespace {

// Shared by orbitCamera and the peer's TimeSensor, so both sides go round at the same speed.
constexpr double kTurnSeconds = 8.0;
constexpr double kLoadSeconds = 180.0; // the peer's load of a 2 M triangle world takes minutes
// Negative about the x axis tilts the view downwards, which puts the fitted eye above the world.
constexpr float kPitch = -std::numbers::pi_v<float> / 4;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes a copy to sort, so the caller's run order stays. An even count gives the mean of the
// middle two: 1, 2, 3, 4 gives 2.5. Empty input gives 0.
double median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The one description of the view that both sides start from: orbitCamera turns it for our draws,
// and Peer::start writes it into the wrapper's Viewpoint.
struct Framing {
    QVector3D centre, eye; // eye at orbit angle 0
    QQuaternion pitch;
    // Radians, 45 degrees. It goes into the peer's Viewpoint; orbitCamera does not pass it to its
    // Camera, so the two pictures match only while that camera's own angle is the same.
    float fieldOfView = 0.785398f;
};

// The orientation is set before Camera::frame is called, and the eye is read back from the
// position afterwards. The centre is kept too, as the point the orbit turns round.
Framing frameWorld(const geometry::Bounds &bounds, QSize size)
{
    Framing f;
    f.pitch = QQuaternion::fromAxisAndAngle(1, 0, 0, qRadiansToDegrees(kPitch));
    Camera c;
    c.orientation = f.pitch;
    c.frame(bounds, float(size.width()) / float(size.height()));
    f.eye = c.position;
    f.centre = QVector3D((bounds.min[0] + bounds.max[0]) / 2, (bounds.min[1] + bounds.max[1]) / 2,
                         (bounds.min[2] + bounds.max[2]) / 2);
    return f;
}

// Time becomes an angle that wraps after a turn: 2 s gives 90 degrees, and 10 s gives the same.
// The pitch is applied first and then the yaw about the world's vertical, so the downward tilt
// stays constant all the way round. The eye's offset from the centre turns by the same yaw. The
// clip planes are fitted last, since they depend on the finished position and orientation.
Camera orbitCamera(const Framing &f, const geometry::Bounds &bounds, double seconds)
{
    const float angle = float(2 * std::numbers::pi * std::fmod(seconds, kTurnSeconds) / kTurnSeconds);
    const QQuaternion yaw = QQuaternion::fromAxisAndAngle(0, 1, 0, qRadiansToDegrees(angle));
    Camera c;
    c.orientation = yaw * f.pitch;
    c.position = f.centre + yaw.rotatedVector(f.eye - f.centre);
    c.fitClipPlanes(bounds);
    return c;
}

// view3dscene on a wrapper world with the same framing; stopped between its turns.
class Peer {
public:
    static bool available() { return !QStandardPaths::findExecutable(QStringLiteral("view3dscene")).isEmpty(); }

    // Writes the wrapper world, launches the viewer on it, waits until it draws and leaves it
    // stopped, ready for turn(). On false a process may still be running; destroying the Peer ends
    // it.
    bool start(const QString &world, const Framing &f, QSize size)
    {
        if (!m_dir.isValid()) return false;
        const QString wrapper = m_dir.filePath(QStringLiteral("orbit.wrl"));
        QFile out(wrapper);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
        QTextStream w(&out);
        QVector3D axis;
        float angle = 0;
        f.pitch.getAxisAndAngle(&axis, &angle);
        // getAxisAndAngle gives degrees while VRML wants radians, hence the conversion for the
        // orientation. The interpolator needs its middle key: 0 and -2 pi are the same
        // orientation, so going straight from one to the other could show no motion, while two
        // half turns fix the path. After 2 s the fraction is 0.25 and the world stands at -90
        // degrees, where our camera has gone +90.
        w << "#VRML V2.0 utf8\n"
          << "NavigationInfo { type \"NONE\" headlight TRUE }\n"
          << QStringLiteral("Viewpoint { position %1 %2 %3 orientation %4 %5 %6 %7 fieldOfView %8 }\n")
                 .arg(f.eye.x())
                 .arg(f.eye.y())
                 .arg(f.eye.z())
                 .arg(axis.x())
                 .arg(axis.y())
                 .arg(axis.z())
                 .arg(qDegreesToRadians(angle))
                 .arg(f.fieldOfView)
          // The world turns the other way round: the same views as the camera going round.
          << QStringLiteral("DEF T Transform { center %1 %2 %3 children Inline { url \"%4\" } }\n")
                 .arg(f.centre.x())
                 .arg(f.centre.y())
                 .arg(f.centre.z())
                 .arg(QUrl::fromLocalFile(QFileInfo(world).absoluteFilePath()).toString())
          << "DEF C TimeSensor { cycleInterval " << kTurnSeconds << " loop TRUE }\n"
          << "DEF R OrientationInterpolator { key [0 0.5 1] keyValue [0 1 0 0, 0 1 0 -3.14159, 0 1 0 -6.28318] }\n"
          << "ROUTE C.fraction_changed TO R.set_fraction\nROUTE R.value_changed TO T.set_rotation\n";
        // Closing flushes the text stream too, so the wrapper is complete on disk before the
        // viewer opens it.
        out.close();
        // The window manager is optional: without openbox the viewer is started all the same.
        if (!QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            m_wm.start(QStringLiteral("openbox"), {});
            m_wm.waitForStarted();
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The HUD logs a frame rate every 0.5 s to a file named after its graph, "fps", in the
        // dump directory, where samples() reads it. A turn of 4 s therefore yields about 8
        // samples.
        env.insert(QStringLiteral("GALLIUM_HUD"), QStringLiteral("fps"));
        env.insert(QStringLiteral("GALLIUM_HUD_VISIBLE"), QStringLiteral("false"));
        env.insert(QStringLiteral("GALLIUM_HUD_PERIOD"), QStringLiteral("0.5"));
        env.insert(QStringLiteral("GALLIUM_HUD_DUMP_DIR"), m_dir.path());
        m_view.setProcessEnvironment(env);
        // The viewer's errors reach our stderr, while its standard output is dropped so that it
        // does not mix with the printed results.
        m_view.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_view.setStandardOutputFile(QProcess::nullDevice());
        m_view.start(QStringLiteral("view3dscene"),
                     {QStringLiteral("-H"), QStringLiteral("--hide-menu"), QStringLiteral("--no-limit-fps"),
                      QStringLiteral("--no-sound"),
                      QStringLiteral("--geometry"), QStringLiteral("%1x%2+0+0").arg(size.width()).arg(size.height()),
                      wrapper});
        if (!m_view.waitForStarted()) return false;
        // Loaded once frames come: a few HUD samples.
        const auto t0 = Clock::now();
        // Polls about every 200 ms. Gives up when the viewer exits or kLoadSeconds have passed, so
        // a world that never draws cannot hang the benchmark.
        while (samples().size() < 4) {
            // No event loop runs here: waiting is what notices the peer's end.
            if (m_view.waitForFinished(200) || m_view.state() != QProcess::Running || since(t0) > kLoadSeconds)
                return false;
        }
        pause();
        return true;
    }

    // Frames per second over `seconds` of running; the first sample spans the stop before it.
    std::optional<double> turn(double seconds)
    {
        // Samples already in the log belong to loading or earlier turns. With 10 before and 19
        // after, index 10 is skipped as the one spanning the stop, and indices 11 to 18 are
        // averaged, 8 in number. Fewer than two new samples leave nothing to average, and the
        // result is nullopt.
        const std::size_t before = samples().size();
        ::kill(pid_t(m_view.processId()), SIGCONT);
        QThread::msleep(unsigned(seconds * 1000));
        pause();
        const std::vector<double> all = samples();
        if (all.size() < before + 2) return std::nullopt;
        double sum = 0;
        for (std::size_t i = before + 1; i < all.size(); ++i) sum += all[i];
        return sum / double(all.size() - before - 1);
    }

    // Asks the window system through xdotool, so it needs no answer from the stopped viewer. If
    // several windows match, the last line is taken; without any output the string is empty.
    QString title() const
    {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"), QStringLiteral("view3dscene - FPS"),
                                             QStringLiteral("getwindowname")});
        p.waitForFinished(2000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed().section(QLatin1Char('\n'), -1);
    }

    // Continues a stopped process, kills it and waits for its end. This body runs before the
    // members are destroyed, so the processes are dealt with before the temporary directory they
    // use is removed.
    ~Peer()
    {
        for (QProcess *p : {&m_view, &m_wm}) {
            if (p->state() == QProcess::NotRunning) continue;
            ::kill(pid_t(p->processId()), SIGCONT);
            p->kill();
            p->waitForFinished(5000);
        }
    }

private:
    // SIGSTOP cannot be caught or ignored by the viewer. The short sleep lets the stop take effect
    // before our own turn is timed or the log is read.
    void pause()
    {
        ::kill(pid_t(m_view.processId()), SIGSTOP);
        QThread::msleep(50);
    }
    // Reads the whole log again on each call. A file that does not exist yet gives an empty list,
    // which start() takes as not drawing yet.
    std::vector<double> samples() const
    {
        std::vector<double> v;
        QFile f(m_dir.filePath(QStringLiteral("fps")));
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return v;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty()) v.push_back(line.toDouble());
        return v;
    }

    QTemporaryDir m_dir;
    QProcess m_view, m_wm;
};

// How often the vertex and fragment stages ran for one frame: what a software renderer
// spends its time on, counted exactly where frame rates on a shared machine are not.
struct StageRuns {
    unsigned long long vertices = 0, fragments = 0;
};

// Draws the same frame once per stage, each time inside a query for that stage. Returns nullopt
// when there is no context or the driver lacks the extension. Afterwards the renderer's stats
// describe the last of these draws.
std::optional<StageRuns> stageRuns(OffscreenRenderer &r, const Camera &camera, const RenderOptions &options)
{
    constexpr GLenum kVertexShaderInvocations = 0x82F0, kFragmentShaderInvocations = 0x82F4; // ARB_pipeline_statistics_query
    r.makeCurrent();
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context || !context->hasExtension("GL_ARB_pipeline_statistics_query")) return std::nullopt;
    QOpenGLExtraFunctions *gl = context->extraFunctions();
    StageRuns runs;
    for (auto [stage, count] : {std::pair{kVertexShaderInvocations, &runs.vertices},
                                std::pair{kFragmentShaderInvocations, &runs.fragments}}) {
        GLuint query = 0;
        gl->glGenQueries(1, &query);
        gl->glBeginQuery(stage, query);
        r.draw(camera, options);
        // A query has to end in the context it began in, so that context is made current again
        // whatever draw() left current.
        r.makeCurrent();
        gl->glEndQuery(stage);
        GLuint n = 0;
        // Asking for GL_QUERY_RESULT waits until the GPU has finished the frame, so the count is
        // complete; it would spoil a timing, which is why this is kept out of the timed turns.
        gl->glGetQueryObjectuiv(query, GL_QUERY_RESULT, &n);
        gl->glDeleteQueries(1, &query);
        *count = n;
    }
    return runs;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    double seconds = 4;
    int runs = 5;
    QSize size(804, 623);
    bool peer = true, whole = false;
    QStringList worlds;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--seconds") && i + 1 < args.size()) seconds = args[++i].toDouble();
        else if (args[i] == QLatin1String("--runs") && i + 1 < args.size()) runs = std::max(1, args[++i].toInt());
        else if (args[i] == QLatin1String("--size") && i + 1 < args.size()) {
            const QStringList wh = args[++i].split(QLatin1Char('x'));
            // A value that does not split into two parts at the x leaves the default size in
            // place.
            if (wh.size() == 2) size = QSize(wh[0].toInt(), wh[1].toInt());
        } else if (args[i] == QLatin1String("--no-peer")) peer = false;
        else if (args[i] == QLatin1String("--whole")) whole = true;
        else worlds << args[i];
    }
    if (worlds.isEmpty()) {
        std::fprintf(stderr, "usage: vistaro_orbit_bench [--seconds N] [--runs N] [--size WxH] [--no-peer] [--whole] WORLD...\n");
        return 2;
    }
    if (peer && !Peer::available()) {
        std::printf("view3dscene is not installed: our frame rates only\n");
        peer = false;
    }
    OffscreenRenderer r;
    QString error;
    if (!r.create(size, &error)) {
        std::fprintf(stderr, "vistaro_orbit_bench: %s\n", qPrintable(error));
        return 1;
    }
    for (const QString &world : worlds) {
        auto scene = vrml::readFile(world.toStdString());
        if (!scene) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(world));
            continue;
        }
        auto prepared = prepareScene(*scene);
        std::size_t vertices = 0, indices = 0;
        for (const Batch &b : prepared->batches) vertices += b.vertices.size(), indices += b.indices.size();
        const geometry::Bounds bounds = prepared->bounds;
        const Framing framing = frameWorld(bounds, size);
        // The scene is handed over before the clock starts, so firstFrame covers the draw call
        // alone.
        r.setScene(prepared);
        // What the window's first frame of the world costs once it is on the GPU.
        const auto firstStart = Clock::now();
        r.draw(orbitCamera(framing, bounds, 0));
        const double firstFrame = since(firstStart);

        // Lives for one pass of the loop: its destructor ends the viewer before the next world is
        // read. Empty when the peer is not wanted or failed to start, and then our turns still
        // run.
        std::optional<Peer> other;
        if (peer) {
            other.emplace();
            if (!other->start(world, framing, size)) {
                std::printf("%s: view3dscene did not start drawing it\n", qPrintable(world));
                other.reset();
            }
        }
        std::vector<double> ours, theirs, ratios, ourWhole, wholeRatios, cullMs;
        RenderStats stats;
        RenderOptions culled, sentWhole;
        sentWhole.dropUnseenTriangles = false;
        // One timed turn, in frames per second. The warm-up draw comes before the clock starts and
        // is not counted. At least 3 frames are drawn however slow the world: at 2 s a frame and 4
        // s asked for, a third frame still follows, giving 3 / 6 = 0.5. Culling time is summed
        // frame by frame and stored as mean milliseconds, for culled turns only.
        auto ourTurn = [&](const RenderOptions &options) {
            const auto t0 = Clock::now();
            r.draw(orbitCamera(framing, bounds, 0), options); // warm up
            int frames = 0;
            double culling = 0;
            const auto start = Clock::now();
            while (since(start) < seconds || frames < 3) {
                r.draw(orbitCamera(framing, bounds, since(t0)), options);
                culling += r.renderer().stats().cullSeconds;
                ++frames;
            }
            if (options.dropUnseenTriangles) cullMs.push_back(culling / frames * 1e3);
            return frames / since(start);
        };
        // The turns of one run follow each other directly, and ratios are formed within the run,
        // so a slow change in machine load largely cancels out in them.
        for (int run = 0; run < runs; ++run) {
            if (whole) ourWhole.push_back(ourTurn(sentWhole));
            ours.push_back(ourTurn(culled));
            // Copied straight after the culled turn, before another draw replaces the renderer's
            // figures.
            stats = r.renderer().stats();
            if (whole) wholeRatios.push_back(ours.back() / ourWhole.back());
            if (other) {
                // A turn without enough samples is left out of both theirs and ratios, so these
                // may hold fewer entries than ours.
                if (auto fps = other->turn(seconds)) {
                    theirs.push_back(*fps);
                    ratios.push_back(ours.back() / *fps);
                }
            }
        }
        std::printf("%s at %dx%d: %zu vertices, %zu indices sent, %zu triangles drawn in the last frame (%zu left out, "
                    "%zu of them hidden), %zu draw calls; first frame %.0f ms\n",
                    qPrintable(QFileInfo(world).fileName()), size.width(), size.height(), vertices, indices,
                    stats.triangles, stats.trianglesDropped, stats.trianglesHidden, stats.drawCalls, firstFrame * 1e3);
        for (const RenderOptions *options : {&culled, &sentWhole}) {
            if (options == &sentWhole && !whole) break;
            // A fixed time of 1 s, an orbit angle of 45 degrees, gives both option sets the same
            // view, so their counts can be compared.
            const auto shaded = stageRuns(r, orbitCamera(framing, bounds, 1.0), *options);
            if (!shaded) break;
            // Belongs to the frame stageRuns has just drawn, not to the timed turns, so the runs
            // per triangle divide figures of the same view. The divisor is at least 1 for a frame
            // that draws nothing.
            const RenderStats &drawn = r.renderer().stats();
            std::printf("  shader runs in a frame%s: vertex %llu (%.2f a triangle drawn of %zu), fragment %llu (%.2f a pixel)\n",
                        options == &culled ? "" : ", whole", shaded->vertices,
                        double(shaded->vertices) / double(std::max<std::size_t>(drawn.triangles, 1)), drawn.triangles,
                        shaded->fragments, double(shaded->fragments) / double(size.width() * size.height()));
        }
        // An empty list prints nothing, which is how the rows for --whole and the peer vanish when
        // those turns were not run.
        auto row = [](const char *who, const std::vector<double> &v) {
            if (v.empty()) return;
            std::printf("  %-12s min %7.2f  median %7.2f  max %7.2f frames/s over %zu runs\n", who,
                        *std::min_element(v.begin(), v.end()), median(v), *std::max_element(v.begin(), v.end()),
                        v.size());
        };
        row("vistaro", ours);
        if (!cullMs.empty())
            std::printf("  culling      min %7.2f  median %7.2f ms a frame\n", *std::min_element(cullMs.begin(), cullMs.end()),
                        median(cullMs));
        row("  whole", ourWhole);
        row("view3dscene", theirs);
        if (!wholeRatios.empty())
            std::printf("  ratio culled / whole: min %.2f  median %.2f  max %.2f\n",
                        *std::min_element(wholeRatios.begin(), wholeRatios.end()), median(wholeRatios),
                        *std::max_element(wholeRatios.begin(), wholeRatios.end()));
        // Entries in ratios come only from a running peer, so other holds a value here and can be
        // asked for its title.
        if (!ratios.empty())
            std::printf("  ratio ours / view3dscene: min %.2f  median %.2f  max %.2f  (its title: %s)\n",
                        *std::min_element(ratios.begin(), ratios.end()), median(ratios),
                        *std::max_element(ratios.begin(), ratios.end()), qPrintable(other->title()));
        // Shows each world's results as soon as they are ready, even when the output goes to a
        // pipe or file.
        std::fflush(stdout);
    }
    return 0;
}
