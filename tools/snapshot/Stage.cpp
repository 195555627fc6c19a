// The still half of staging: no runtime here, so that a program drawing worlds as they
// load (the thumbnailer) links no script engine at all.
#include "Snapshot.h"

#include "render/OffscreenRenderer.h"
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"
#include "vrml/Url.h"

#include <QtGlobal>

#include <chrono>
#include <cstdio>

namespace vistaro::snapshot {

// Times are counted from the first enabled call, which therefore prints about 0.0 ms. An unset or
// non-numeric VISTARO_TRACE reads as 0 and keeps this silent.
void tracePhase(const char *phase)
{
    static const bool on = qEnvironmentVariableIntValue("VISTARO_TRACE") == 1;
    if (!on) return;
    using Clock = std::chrono::steady_clock;
    static const Clock::time_point start = Clock::now();
    std::fprintf(stderr, "vistaro-snapshot: %.1f ms %s\n", std::chrono::duration<double, std::milli>(Clock::now() - start).count(),
                 phase);
}

// Returns null with error set when the world cannot be read. Diagnostics go to log before that
// test, so a failed read leaves them there too; error takes just the first real error, after the
// path.
std::shared_ptr<vrml::Scene> readWorld(const Request &r, QString &error, QStringList &log)
{
    auto scene = vrml::readFile(r.world.toStdString());
    tracePhase("read");
    for (const auto &d : scene->diagnostics) log << QString::fromStdString(d.toString());
    if (!scene->ok) {
        error = QStringLiteral("cannot read %1").arg(r.world);
        for (const auto &d : scene->diagnostics)
            if (d.isError()) {
                error += QStringLiteral(": ") + QString::fromStdString(d.toString());
                break;
            }
        return nullptr;
    }
    return scene;
}

// Works out what drawStaged needs from a scene already read. staged is first written after the
// viewpoint check, so a false return leaves it untouched; movies are appended, so pass a fresh
// one.
bool stageScene(const Request &r, const vrml::Scene &scene, Staged &staged, QString &error, QStringList &log)
{
    auto prepared = render::prepareScene(scene); // charged to the load's budget, scene.budget
    tracePhase("prepared");
    for (const auto &d : prepared->diagnostics) log << QString::fromStdString(d.toString());

    render::Camera camera; // ISO/IEC 14772-1 default viewpoint: 0 0 10, fieldOfView 0.785398
    // Viewpoints count from 1, and 0 asks for the default view. A world with no viewpoints comes
    // here whatever the number, so asking for 3 is an error in a world with two but not in a world
    // with none.
    if (r.viewpoint == 0 || prepared->viewpoints.empty()) {
        // The window's first view of a world without a Viewpoint.
        if (!r.standardCamera)
            camera.frame(prepared->bounds, float(r.size.width()) / float(r.size.height()));
    } else {
        if (r.viewpoint > int(prepared->viewpoints.size())) {
            error = QStringLiteral("the world has %1 viewpoint(s), not %2").arg(prepared->viewpoints.size()).arg(r.viewpoint);
            return false;
        }
        camera = render::Camera::fromViewpoint(prepared->viewpoints[std::size_t(r.viewpoint - 1)]);
    }
    // Both stay 0 without a NavigationInfo. With one, an avatarSize starting with 0.5 gives a near
    // plane of 0.25, and an empty one gives 0.125.
    float nearPlane = 0.0f, farLimit = 0.0f;
    if (prepared->navigationInfo) {
        const auto &nav = *prepared->navigationInfo;
        // As the window does: the default collision radius when avatarSize gives none.
        nearPlane = (nav.avatarSize.empty() ? 0.25f : nav.avatarSize[0]) / 2;
        farLimit = nav.visibilityLimit;
    }
    camera.fitClipPlanes(prepared->bounds, nearPlane, farLimit);

    for (const render::Texture &t : prepared->textures) {
        const auto *node = static_cast<const vrml::Node *>(t.source);
        if (t.image || !node || !node->is(vrml::NodeKind::MovieTexture)) continue;
        Staged::Movie movie{t.source, {}, node->sfFloat(vrml::MovieTexture::speed) < 0};
        // The order of the urls is kept because drawStaged tries the paths in turn. A url that
        // does not lead to a local path is dropped.
        for (const std::string &u : node->mfString(vrml::MovieTexture::url)) {
            std::string path;
            if (!u.empty() && vrml::localPath(vrml::resolveUrl(scene.url, u), path))
                movie.paths << QString::fromStdString(path);
        }
        if (!movie.paths.isEmpty()) staged.movies.push_back(std::move(movie));
    }
    // Moved last, since the camera and the loop above still read from prepared.
    staged.prepared = std::move(prepared);
    staged.camera = camera;
    return true;
}

QImage drawStaged(render::OffscreenRenderer &renderer, const Request &r, const Staged &staged, QStringList &log)
{
    if (renderer.size() != r.size)
        renderer.resize(r.size);
    renderer.setScene(staged.prepared);
    tracePhase("uploaded");
    for (const auto &d : renderer.renderer().diagnostics()) log << QString::fromStdString(d.toString());
    for (const Staged::Movie &m : staged.movies) {
        if (!r.movieFrame) break;
        QImage frame;
        // The first path that yields a frame wins, and each failure before it is logged. If none
        // plays, the frame handed on is null.
        for (const QString &path : m.paths) {
            QString why;
            frame = r.movieFrame(path, m.last, why);
            if (!frame.isNull()) break;
            log << QStringLiteral("MovieTexture: cannot play %1 (%2)").arg(path, why);
        }
        // The callback is outside code and may have left another context current, or none.
        renderer.makeCurrent();
        renderer.renderer().setTextureFrame(m.source, frame);
    }
    render::RenderOptions options;
    options.antialiasing = r.antialiasing;
    options.backgroundColor = r.background;
    QImage image = renderer.render(staged.camera, options);
    tracePhase("drawn and read back");
    renderer.setScene(nullptr); // the GL copies of this world go now, not with the next
    return image;
}

} // namespace vistaro::snapshot
