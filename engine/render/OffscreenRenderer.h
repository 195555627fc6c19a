#pragma once
// A Renderer with its own context and framebuffer, for snapshots and tests. Needs a
// QGuiApplication and a platform with OpenGL (xcb on an X display, or the surfaceless
// one of tools/headless with no display at all).
#include <QImage>
#include <QSize>

#include <memory>

#include "render/Renderer.h"

namespace vistaro::render {

class OffscreenRenderer {
public:
    OffscreenRenderer();
    ~OffscreenRenderer();

    bool create(QSize size, QString *error = nullptr, ShaderFeatures features = {});
    void resize(QSize size);
    QSize size() const;

    Renderer &renderer();
    void makeCurrent();
    void doneCurrent();

    void setScene(std::shared_ptr<PreparedScene> scene);
    QImage render(const Camera &camera, const RenderOptions &options = {});
    // Draws and waits for the GPU, without reading the image back (benchmarks).
    void draw(const Camera &camera, const RenderOptions &options = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vistaro::render
