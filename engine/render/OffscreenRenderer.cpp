/*
 * Draws scenes into a framebuffer object in a private OpenGL context, with no window. A successful
 * create() must come first, since drawing uses the framebuffer without checking for it. Methods
 * that touch GL make the context current themselves and leave it current, so a caller with another
 * context has to switch back.
 */
#include "render/OffscreenRenderer.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFramebufferObject>

namespace vistaro::render {

// Members are destroyed in reverse order, so the context goes before the surface it was current
// on.
struct OffscreenRenderer::Impl {
    QOffscreenSurface surface;
    QOpenGLContext context;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    Renderer renderer;
    QSize size;
};

OffscreenRenderer::OffscreenRenderer() : d(std::make_unique<Impl>()) {}

OffscreenRenderer::~OffscreenRenderer()
{
    // GL objects can be deleted only while their context is current, so they are released here,
    // before the members are destroyed.
    if (d->context.isValid()) {
        d->context.makeCurrent(&d->surface);
        d->renderer.releaseResources();
        d->fbo.reset();
        d->context.doneCurrent();
    }
}

bool OffscreenRenderer::create(QSize size, QString *error, ShaderFeatures features)
{
    QSurfaceFormat fmt = preferredSurfaceFormat();
    d->context.setFormat(fmt);
    if (!d->context.create()) {
        if (error) *error = QStringLiteral("cannot create an OpenGL context");
        return false;
    }
    // The surface takes the format the context really got, which may differ from the one
    // requested.
    d->surface.setFormat(d->context.format());
    d->surface.create();
    if (!d->surface.isValid() || !d->context.makeCurrent(&d->surface)) {
        if (error) *error = QStringLiteral("cannot make the OpenGL context current");
        return false;
    }
    if (!d->renderer.initialize(error, features)) return false;
    resize(size);
    return d->fbo && d->fbo->isValid();
}

void OffscreenRenderer::resize(QSize size)
{
    makeCurrent();
    if (d->fbo && d->size == size) return;
    d->size = size;
    // The old framebuffer is deleted by this assignment, which is why the context was made current
    // first.
    d->fbo = std::make_unique<QOpenGLFramebufferObject>(size, QOpenGLFramebufferObject::CombinedDepthStencil);
}

QSize OffscreenRenderer::size() const { return d->size; }

Renderer &OffscreenRenderer::renderer() { return d->renderer; }

void OffscreenRenderer::makeCurrent() { d->context.makeCurrent(&d->surface); }

void OffscreenRenderer::doneCurrent() { d->context.doneCurrent(); }

void OffscreenRenderer::setScene(std::shared_ptr<PreparedScene> scene)
{
    makeCurrent();
    d->renderer.setScene(std::move(scene));
}

void OffscreenRenderer::draw(const Camera &camera, const RenderOptions &options)
{
    makeCurrent();
    d->fbo->bind();
    d->renderer.render(camera, d->size, options);
    // Blocks until the GPU is done, so a caller's timing covers the drawing and not just the
    // queueing of commands.
    d->context.functions()->glFinish();
    d->fbo->release();
}

QImage OffscreenRenderer::render(const Camera &camera, const RenderOptions &options)
{
    makeCurrent();
    d->fbo->bind();
    d->renderer.render(camera, d->size, options);
    QImage image = d->fbo->toImage();
    d->fbo->release();
    // RGB32 ignores alpha, so transparency left in the framebuffer does not show in the picture.
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace vistaro::render
