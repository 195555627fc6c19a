#include "Snapshot.h"

#include "render/OffscreenRenderer.h"
#include "render/ScenePreparer.h"
#include "runtime/Runtime.h"
#include "vrml/Reader.h"

namespace vistaro::snapshot {

QString usage()
{
    return QStringLiteral("usage: vistaro-snapshot [--size WxH] [--viewpoint N] [--antialias SAMPLES] [--time SECONDS] WORLD OUT.png\n"
                          "  --viewpoint N  the Nth viewpoint of the world (1 = first, 0 = default view)\n"
                          "  --time SECONDS the world as it stands SECONDS after loading (animations, scripts run)\n");
}

bool parseArguments(const QStringList &args, Request &r, QString &error)
{
    QStringList positional;
    for (int i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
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
            if (!ok || r.viewpoint < 0) {
                error = QStringLiteral("bad --viewpoint %1").arg(v);
                return false;
            }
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
        } else if (a.startsWith("--") && a.size() > 2) {
            error = QStringLiteral("unknown option %1").arg(a);
            return false;
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2) {
        error = QStringLiteral("expected WORLD and OUT.png");
        return false;
    }
    r.world = positional[0];
    r.output = positional[1];
    return true;
}

bool renderWorld(const Request &r, QImage &image, QString &error, QStringList &log)
{
    auto scene = vrml::readFile(r.world.toStdString());
    for (const auto &d : scene->diagnostics) log << QString::fromStdString(d.toString());
    if (!scene->ok) {
        error = QStringLiteral("cannot read %1").arg(r.world);
        for (const auto &d : scene->diagnostics)
            if (d.isError()) {
                error += QStringLiteral(": ") + QString::fromStdString(d.toString());
                break;
            }
        return false;
    }
    if (r.time > 0) {
        // A fixed load time that common cycleIntervals divide, so looping sensors
        // with startTime 0 begin their cycle at load and pictures are repeatable.
        const double loadTime = 2520.0 * 396851;
        runtime::Runtime world(scene);
        world.simulate(loadTime, r.time);
        world.stop();
    }
    vrml::LoadBudget budget;
    render::PrepareOptions prepare;
    prepare.budget = &budget;
    auto prepared = render::prepareScene(*scene, prepare);
    for (const auto &d : prepared->diagnostics) log << d.message;

    render::Camera camera; // ISO/IEC 14772-1 default viewpoint: 0 0 10, fieldOfView 0.785398
    if (r.viewpoint > 0 && !prepared->viewpoints.empty()) {
        if (r.viewpoint > int(prepared->viewpoints.size())) {
            error = QStringLiteral("the world has %1 viewpoint(s), not %2").arg(prepared->viewpoints.size()).arg(r.viewpoint);
            return false;
        }
        const render::Viewpoint &vp = prepared->viewpoints[std::size_t(r.viewpoint - 1)];
        camera.position = vp.position;
        camera.orientation = vp.orientation;
        camera.fieldOfView = vp.fieldOfView;
    }
    float nearPlane = 0.0f, farLimit = 0.0f;
    if (prepared->navigationInfo) {
        const auto &nav = *prepared->navigationInfo;
        if (!nav.avatarSize.empty() && nav.avatarSize[0] > 0) nearPlane = nav.avatarSize[0] / 2;
        farLimit = nav.visibilityLimit;
    }
    camera.fitClipPlanes(prepared->bounds, nearPlane, farLimit);

    render::OffscreenRenderer renderer;
    if (!renderer.create(r.size, &error)) return false;
    renderer.setScene(prepared);
    for (const auto &d : renderer.renderer().diagnostics()) log << d.message;
    render::RenderOptions options;
    options.antialiasing = r.antialiasing;
    image = renderer.render(camera, options);
    return true;
}

} // namespace vistaro::snapshot
