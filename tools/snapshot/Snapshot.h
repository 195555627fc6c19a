#pragma once
#include <functional>
#include <vector>
// vistaro-snapshot: renders a world to an image file without showing a window.
#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

#include "render/Camera.h"

namespace vistaro::vrml {
class Scene;
} // namespace vistaro::vrml

namespace vistaro::render {
class OffscreenRenderer;
struct PreparedScene;
} // namespace vistaro::render

namespace vistaro::snapshot {

struct Request {
    QString world;
    QString output;
    QSize size{640, 480};
    int viewpoint = 1;      // 1-based; 0 = the default view even when the world has viewpoints
    // The default view, as the window's first view of a world without a Viewpoint, steps back
    // until the whole world shows; this keeps the standard's 0 0 10 instead (as other browsers).
    bool standardCamera = false;
    int antialiasing = 0;   // samples
    double time = 0;        // seconds of simulated world time before the picture
    QColor background{0xC0, 0xDC, 0xC0}; // where the world has no Background node
    // The batch form (--out-dir): every world of `worlds` to outDir/<its name>.png;
    // `world` and `output` are then unused.
    QString outDir;
    QStringList worlds;
    // A MovieTexture's still (MovieFrame.h); without it movies show no picture.
    std::function<QImage(const QString &path, bool last, QString &why)> movieFrame;
};

// A world read and prepared with the camera that shows it: the CPU half, any thread.
struct Staged {
    std::shared_ptr<render::PreparedScene> prepared;
    render::Camera camera;
    struct Movie {
        const void *source; // the MovieTexture, as the prepared scene's textures name it
        QStringList paths;  // its local files, in url order
        bool last;          // a negative speed: it stands on its last frame
    };
    std::vector<Movie> movies;
};

// Parses the command line (without the program name); false with a message on bad usage.
bool parseArguments(const QStringList &args, Request &request, QString &error);
QString usage();

// Reads, prepares and renders; false with the reason (warnings go to `log`).
bool renderWorld(const Request &request, QImage &image, QString &error, QStringList &log);
// The two halves of renderWorld(): stageWorld() on any thread, drawStaged() on the
// thread that owns `renderer` (resized to the request's size as needed).
bool stageWorld(const Request &request, Staged &staged, QString &error, QStringList &log);
// stageWorld() in two steps, for a world as it loads (the request's time unused): no
// runtime is linked into a program that stages only this way. readWorld() gives nullptr
// with the reason on failure.
std::shared_ptr<vrml::Scene> readWorld(const Request &request, QString &error, QStringList &log);
bool stageScene(const Request &request, const vrml::Scene &scene, Staged &staged, QString &error, QStringList &log);
QImage drawStaged(render::OffscreenRenderer &renderer, const Request &request, const Staged &staged,
                  QStringList &log);

// With VISTARO_TRACE=1, when each phase ends on stderr ("vistaro-snapshot: 93.1 ms read"),
// in milliseconds from the start of main(); the phases of the threads interleave.
void tracePhase(const char *phase);

// Where the batch form writes each world's picture: its file name without the world
// extensions (.wrl, .wrz, .wrl.gz), made unique within the batch.
QStringList outputNames(const QString &outDir, const QStringList &worlds);

} // namespace vistaro::snapshot
