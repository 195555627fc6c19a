#include "ContextMaker.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QThread>

namespace vistaro::viewer {

struct ContextMaker::Impl {
    QSurfaceFormat format;
    std::unique_ptr<QThread> thread;
    std::unique_ptr<QOpenGLContext> context; // written by `thread` until it ends
    bool taken = false;
    bool offThread = false; // the platform makes contexts off the GUI thread

    // On the thread that will own the context until it is pushed to the GUI thread.
    void make()
    {
        auto made = std::make_unique<QOpenGLContext>();
        made->setFormat(format);
        if (!made->create())
            return;
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            made->moveToThread(QCoreApplication::instance()->thread());
        context = std::move(made);
    }
};

ContextMaker::ContextMaker(const QSurfaceFormat &format) : d(std::make_unique<Impl>())
{
    d->format = format;
    // Asking whether the platform can make contexts on other threads loads the driver too.
    d->thread.reset(QThread::create([impl = d.get()] {
        impl->offThread = QOpenGLContext::supportsThreadedOpenGL();
        if (impl->offThread)
            impl->make();
    }));
    d->thread->start();
}

ContextMaker::~ContextMaker() { d->thread->wait(); }

QThread *ContextMaker::thread() const { return d->thread.get(); }

std::unique_ptr<QOpenGLContext> ContextMaker::take()
{
    if (d->taken)
        return nullptr;
    d->taken = true;
    d->thread->wait();
    if (!d->offThread)
        d->make();
    return std::move(d->context);
}

namespace {
std::unique_ptr<ContextMaker> &earlyMaker()
{
    static std::unique_ptr<ContextMaker> maker;
    return maker;
}
} // namespace

void ContextMaker::startEarly(const QSurfaceFormat &format)
{
    if (earlyMaker() || !QCoreApplication::instance())
        return;
    earlyMaker() = std::make_unique<ContextMaker>(format);
    // A context left untaken goes while the application, which it needs, still exists.
    qAddPostRoutine([] { earlyMaker().reset(); });
}

std::unique_ptr<ContextMaker> ContextMaker::takeEarly() { return std::move(earlyMaker()); }

} // namespace vistaro::viewer
