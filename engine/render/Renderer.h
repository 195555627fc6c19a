#pragma once
// OpenGL 3.3 core renderer for a PreparedScene. All calls need the same current context
// (the one initialize() ran on).
#include <QColor>
#include <QtGui/qopengl.h>
#include <QSize>
#include <QSurfaceFormat>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "render/Camera.h"
#include "render/PreparedScene.h"

namespace vistaro::render {

struct RenderOptions {
    bool wireframe = false;          // polygons drawn as lines
    int antialiasing = 0;            // multisample count; 0 or 1 = off
    bool headlight = true;           // used when the world has no NavigationInfo
    std::optional<bool> headlightOverride; // the user's choice, beats the world's
    QColor backgroundColor{0xC0, 0xDC, 0xC0}; // used when the world has no Background
    double time = 0.0;               // seconds; for animated content
    // PointSet points, in device pixels: the standard leaves the size to the browser, and
    // a single pixel is all but invisible.
    float pointSize = 2.0f;
    // On a software renderer, big opaque meshes go to GL without the triangles it would draw
    // nothing of (back faces where culled, triangles between pixel centres): the same picture.
    bool dropUnseenTriangles = true;
};

struct RenderStats {
    std::size_t triangles = 0;   // triangles submitted
    std::size_t drawCalls = 0;
    std::size_t itemsDrawn = 0;
    std::size_t itemsCulled = 0; // outside the view frustum
    std::size_t chunksCulled = 0;
    std::size_t trianglesDropped = 0; // of visible parts, before GL (RenderOptions::dropUnseenTriangles)
    std::size_t trianglesHidden = 0;  // of those, behind nearer triangles of their batch
    double cullSeconds = 0.0;         // finding them (none while the view stands still)
};

// Which surface program to build when the renderer starts (the others are built when a
// batch first needs them). A program that draws one known world (the thumbnailer) names
// what that world uses, so that its first frame compiles nothing more.
struct ShaderFeatures {
    bool textures = false;
    bool fog = false;
    bool localLights = false; // PointLight, SpotLight
    // Just what `scene` needs.
    static ShaderFeatures of(const PreparedScene &scene);
};

// A context format the renderer works with (3.3 core, depth 24, no multisampling: the
// renderer antialiases into its own buffer and resolves into whatever is bound).
QSurfaceFormat preferredSurfaceFormat();

class Renderer {
public:
    Renderer();
    ~Renderer(); // frees GL objects if the context is still current; else call releaseResources() first
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // Needs a current context of at least OpenGL 3.3 (core or compatibility).
    bool initialize(QString *error = nullptr, ShaderFeatures features = {});
    bool isInitialized() const;
    void releaseResources();

    // Uploads the scene's batches and textures once; CPU copies of merged arrays are freed.
    // Batches are built here when the scene has none yet (or gave them to an earlier upload).
    void setScene(std::shared_ptr<PreparedScene> scene);
    // The same in steps, for a big scene while the current one keeps drawing: stageScene()
    // takes the next scene, each uploadStaged() sends pieces of a few MB until `budget` is
    // spent (at least one; true once all is on the GPU), switchToStaged() makes it the scene
    // drawn (finishing the upload if needed) and frees the previous one.
    void stageScene(std::shared_ptr<PreparedScene> scene);
    bool uploadStaged(std::chrono::nanoseconds budget);
    void switchToStaged();
    void discardStaged();
    bool hasStaged() const;
    double stagedFraction() const; // of the staged scene's bytes on the GPU, 0..1
    // Storage made elsewhere (BufferAllocator): the sizes the staged scene needs, two per
    // batch (vertices, indices; 0 where the batch's own arrays become the buffer), and the
    // buffers made for them, taken before the first upload.
    std::vector<std::size_t> stagedBufferSizes() const;
    void adoptStagedBuffers(const std::vector<GLuint> &names);
    PreparedScene *scene() const;

    // Draws into the framebuffer bound at call time, covering viewportPixels from (0, 0).
    void render(const Camera &camera, QSize viewportPixels, const RenderOptions &options);
    const RenderStats &stats() const;

    // Incremental path: after changing scene()->items[i] (mesh, transform, appearance, scope),
    // re-packs and re-uploads only the affected batches.
    void updateItems(std::span<const int> items);
    // A MovieTexture's current frame: the texture of every entry made from `source` (the
    // node) becomes this image, without mipmaps. Needs the context current.
    void setTextureFrame(const void *source, const QImage &frame);
    // Animated frames (Frame::Kind::Animated): a Transform's new matrix costs no re-upload.
    void setFrameTransform(int frame, const QMatrix4x4 &nodeTransform);
    // A Switch's new whichChoice for one of its SwitchChoice frames.
    void setFrameChoice(int frame, int choice);

    // Images that failed to upload or other GL-side problems, since the last setScene().
    const std::vector<vrml::Diagnostic> &diagnostics() const;

    // World-space frame matrices of the last render() (billboards rotated), for picking.
    const std::vector<QMatrix4x4> &frameMatrices() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vistaro::render
