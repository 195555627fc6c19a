#include "render/BufferAllocator.h"

#include <QCoreApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QThread>

namespace vistaro::render {

struct BufferAllocator::Impl {
    QThread thread;
    QOffscreenSurface surface; // made on the GUI thread, as Qt requires
    QOpenGLContext *context = nullptr; // lives on `thread`
    QObject *worker = nullptr;         // lives on `thread`: what jobs are queued to
};

BufferAllocator::BufferAllocator(QOpenGLContext *share) : d(std::make_unique<Impl>())
{
    if (!share) return;
    auto context = std::make_unique<QOpenGLContext>();
    context->setShareContext(share);
    context->setFormat(share->format());
    if (!context->create() || !context->shareContext()) return;
    d->surface.setFormat(context->format());
    d->surface.create();
    if (!d->surface.isValid()) return;
    d->context = context.release();
    d->worker = new QObject;
    d->context->moveToThread(&d->thread);
    d->worker->moveToThread(&d->thread);
    d->thread.setObjectName(QStringLiteral("GL buffers"));
    d->thread.start();
}

BufferAllocator::~BufferAllocator()
{
    if (!d->worker) return;
    // Both were moved to the thread: they go there, after any job still queued.
    QMetaObject::invokeMethod(d->worker, [context = d->context, worker = d->worker] {
        delete context;
        delete worker;
        QThread::currentThread()->quit();
    }, Qt::QueuedConnection);
    d->thread.wait();
}

bool BufferAllocator::valid() const { return d->worker != nullptr; }

void BufferAllocator::allocate(std::vector<std::size_t> sizes, QObject *receiver,
                               std::function<void(std::vector<GLuint>)> done)
{
    if (!d->worker) {
        done(std::vector<GLuint>(sizes.size(), 0));
        return;
    }
    QMetaObject::invokeMethod(d->worker, [this, sizes = std::move(sizes), target = QPointer<QObject>(receiver),
                                          done = std::move(done)]() mutable {
        std::vector<GLuint> names(sizes.size(), 0);
        if (d->context->makeCurrent(&d->surface)) {
            QOpenGLFunctions *gl = d->context->functions();
            for (std::size_t i = 0; i < sizes.size(); ++i) {
                gl->glGenBuffers(1, &names[i]);
                gl->glBindBuffer(GL_ARRAY_BUFFER, names[i]);
                gl->glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizes[i]), nullptr, GL_STATIC_DRAW);
            }
            gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
            // Finished here before the renderer's context binds them.
            gl->glFinish();
            d->context->doneCurrent();
        }
        // Through the application object: only the receiver's own thread may ask whether it still exists.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [target, names = std::move(names), done = std::move(done)] {
            if (target)
                done(names);
        }, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
}

} // namespace vistaro::render
