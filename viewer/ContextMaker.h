#pragma once
// The view's OpenGL context, made on a thread of its own: the first context loads the
// driver (on a software renderer tens of milliseconds, LLVM included), which the window
// need not wait for to appear.
#include <QSurfaceFormat>

#include <memory>

class QOpenGLContext;
class QThread;

namespace vistaro::viewer {

class ContextMaker {
public:
    // Starts making a context; where the platform cannot make one off the GUI thread it
    // is made by take(), after the thread found that out.
    explicit ContextMaker(const QSurfaceFormat &format);
    ~ContextMaker();
    ContextMaker(const ContextMaker &) = delete;
    ContextMaker &operator=(const ContextMaker &) = delete;

    // The thread making it: its finished() says take() will not wait.
    QThread *thread() const;
    // The context, living on the GUI thread, waited for; null when none could be made.
    std::unique_ptr<QOpenGLContext> take();

    // One started as the program starts, for the first view to take.
    static void startEarly(const QSurfaceFormat &format);
    static std::unique_ptr<ContextMaker> takeEarly();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace vistaro::viewer
