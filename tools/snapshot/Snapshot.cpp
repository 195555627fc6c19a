/*
 * Turns a command line into a request and a request into a picture. parseArguments() fills either
 * the single form (world and output) or the batch form (outDir and worlds), and outputNames()
 * gives the batch its PNG paths. For one world, renderWorld() calls stageWorld(), which reads the
 * scene, runs it up to the requested time if there is one and hands it to stageScene();
 * drawStaged() then draws the result. A step that fails returns false and stops the rest, with the
 * reason passed back in `error`.
 */
#include "Snapshot.h"

#include "render/OffscreenRenderer.h"
#include "runtime/Browser.h"
#include "runtime/Runtime.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <optional>

namespace vistaro::snapshot {

QString usage()
{
    return QStringLiteral("usage: vistaro-snapshot [--size WxH] [--viewpoint N] [--standard-camera] [--antialias SAMPLES] [--time SECONDS] WORLD OUT.png\n"
                          "       vistaro-snapshot [options] --out-dir DIR WORLD...   (DIR/<world name>.png each)\n"
                          "  --viewpoint N  the Nth viewpoint of the world (1 = first, 0 = default view)\n"
                          "  --standard-camera  the default view at 0 0 10, not stepped back to show the whole world\n"
                          "  --time SECONDS the world as it stands SECONDS after loading (animations, scripts run)\n");
}

// Goes through the arguments once, so options and file names may be mixed and a repeated option
// keeps its last value. `r` is filled on the way: after a false return it may hold part of the
// request.
bool parseArguments(const QStringList &args, Request &r, QString &error)
{
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        // Moves `i` on to the value, so the loop does not see it as an argument of its own. `a`
        // still refers to the option, which the messages name.
        auto value = [&](QString &out) {
            if (i + 1 >= args.size()) {
                error = a + QStringLiteral(" needs a value");
                return false;
            }
            out = args[++i];
            return true;
        };
        QString v;
        if (a == "--size") {
            if (!value(v)) return false;
            const QStringList wh = v.toLower().split('x');
            bool okW = false, okH = false;
            // Exactly two parts are needed: "640x480x2" splits into three, leaves both flags false
            // and is refused. Lowering the case first lets 640X480 through.
            const int w = wh.size() == 2 ? wh[0].toInt(&okW) : 0, h = wh.size() == 2 ? wh[1].toInt(&okH) : 0;
            if (!okW || !okH || w <= 0 || h <= 0 || w > 16384 || h > 16384) {
                error = QStringLiteral("bad --size %1 (want WxH, e.g. 640x480)").arg(v);
                return false;
            }
            r.size = QSize(w, h);
        } else if (a == "--viewpoint") {
            if (!value(v)) return false;
            bool ok = false;
            r.viewpoint = v.toInt(&ok);
            // toInt gives 0 on failure, which is also the valid number for the default view; just
            // the flag tells them apart.
            if (!ok || r.viewpoint < 0) {
                error = QStringLiteral("bad --viewpoint %1").arg(v);
                return false;
            }
        } else if (a == "--standard-camera") {
            r.standardCamera = true;
        } else if (a == "--antialias") {
            if (!value(v)) return false;
            bool ok = false;
            r.antialiasing = v.toInt(&ok);
            if (!ok || r.antialiasing < 0) {
                error = QStringLiteral("bad --antialias %1").arg(v);
                return false;
            }
        } else if (a == "--time") {
            if (!value(v)) return false;
            bool ok = false;
            r.time = v.toDouble(&ok);
            if (!ok || r.time < 0 || r.time > 1e6) {
                error = QStringLiteral("bad --time %1").arg(v);
                return false;
            }
        } else if (a == "--out-dir") {
            if (!value(r.outDir)) return false;
        } else if (a.startsWith("--") && a.size() > 2) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            positional << a;
        }
    }
    // With an output directory every file name is a world, the last one included, and one is
    // enough.
    if (!r.outDir.isEmpty()) {
        if (positional.isEmpty()) {
            error = QStringLiteral("expected WORLD... after --out-dir DIR");
            return false;
        }
        r.worlds = positional;
        return true;
    }
    if (positional.size() != 2) {
        error = QStringLiteral("expected WORLD and OUT.png (or --out-dir DIR WORLD...)");
        return false;
    }
    r.world = positional[0];
    r.output = positional[1];
    return true;
}

// The result has one path per world, at the same index. Names are compared in lower case, so that
// pictures do not overwrite each other where the file system ignores case: a/room.wrl and
// b/Room.WRZ give room.png and Room-2.png.
QStringList outputNames(const QString &outDir, const QStringList &worlds)
{
    QStringList out;
    QSet<QString> taken;
    const QDir dir(outDir);
    for (const QString &world : worlds) {
        QString name = QFileInfo(world).fileName();
        // ".wrl.gz" has to be tried before ".gz", or a.wrl.gz would keep its .wrl. The size test
        // keeps a file called just ".wrl" from ending up with an empty name.
        for (const char *ext : {".wrl.gz", ".wrl", ".wrz", ".gz"})
            if (name.endsWith(QLatin1String(ext), Qt::CaseInsensitive) && name.size() > int(qstrlen(ext))) {
                name.chop(int(qstrlen(ext)));
                break;
            }
        QString unique = name;
        // Numbered names are looked up too: after room and a real room-2, another room becomes
        // room-3.
        for (int n = 2; taken.contains(unique.toLower()); ++n)
            unique = QStringLiteral("%1-%2").arg(name).arg(n);
        taken.insert(unique.toLower());
        out << dir.filePath(unique + QStringLiteral(".png"));
    }
    return out;
}

bool renderWorld(const Request &r, QImage &image, QString &error, QStringList &log)
{
    // One after the other: making the context while the world is read and prepared saved
    // at most a few per cent of a big world's run and held the driver's memory at its peak.
    Staged staged;
    // Staging comes first, so a world that cannot be read fails before a graphics context is made.
    if (!stageWorld(r, staged, error, log))
        return false;
    render::OffscreenRenderer renderer;
    if (!renderer.create(r.size, &error))
        return false;
    tracePhase("context made");
    image = drawStaged(renderer, r, staged, log);
    return true;
}

bool stageWorld(const Request &r, Staged &staged, QString &error, QStringList &log)
{
    auto scene = readWorld(r, error, log);
    if (!scene)
        return false;
    // Script errors and refusals belong in the log like the reader's.
    struct Host : runtime::BrowserHost {
        // Refers to the caller's log, so script messages follow the reader's in order. The host is
        // declared before `world` and therefore outlives the runtime that holds a pointer to it.
        QStringList &log;
        explicit Host(QStringList &l) : log(l) {}
        void error(const std::string &line) override { log << QString::fromStdString(line); }
        void report(vrml::Diagnostic d) override { log << QString::fromStdString(d.toString()); }
    } host(log);
    // The runtime lives until the scene is prepared: nodes its scripts created belong to
    // worlds it owns.
    std::optional<runtime::Runtime> world;
    // At time 0 no Runtime is made, and the scene is staged just as it was read.
    if (r.time > 0) {
        // A fixed load time that common cycleIntervals divide, so looping sensors
        // with startTime 0 begin their cycle at load and pictures are repeatable.
        const double loadTime = 2520.0 * 396851;
        runtime::Runtime::Options options;
        options.browser = &host;
        world.emplace(scene, std::move(options));
        // The load time is 1000064520 s. Its factor 2520 is divisible by each whole number from 1
        // to 10, so a 7 s cycle counted from 0 is exactly at its start. The runtime works on the
        // same scene that stageScene() gets below, so changes made to it show in the picture.
        world->simulate(loadTime, r.time);
        world->stop();
    }
    return stageScene(r, *scene, staged, error, log);
}

} // namespace vistaro::snapshot
