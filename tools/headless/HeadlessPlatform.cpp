#include "HeadlessPlatform.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QtGui/private/qeglconvenience_p.h>
#include <QtGui/private/qeglplatformcontext_p.h>
#include <QtGui/private/qgenericunixeventdispatcher_p.h>
#include <QtGui/private/qgenericunixfontdatabase_p.h>
#include <qpa/qplatformintegration.h>
#include <qpa/qplatformintegrationplugin.h>
#include <qpa/qplatformoffscreensurface.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>
#include <qpa/qwindowsysteminterface.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <future>
#include <mutex>

namespace {

constexpr char PlatformName[] = "vistaro-headless";

EGLDisplay initializeDisplay()
{
    const auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
        return EGL_NO_DISPLAY;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display != EGL_NO_DISPLAY && !eglInitialize(display, &major, &minor))
        return EGL_NO_DISPLAY;
    return display;
}

// Loading the driver (Mesa's software rasteriser pulls in all of LLVM) is most of a
// headless program's start-up, so it begins on its own thread as soon as the platform is
// chosen, beside Qt's start and the reading of the world.
std::future<EGLDisplay> &pendingDisplay()
{
    static std::future<EGLDisplay> display;
    return display;
}

class Screen : public QPlatformScreen {
public:
    QRect geometry() const override { return {0, 0, 1920, 1080}; }
    int depth() const override { return 32; }
    QImage::Format format() const override { return QImage::Format_ARGB32_Premultiplied; }
};

class OffscreenSurface : public QPlatformOffscreenSurface {
public:
    using QPlatformOffscreenSurface::QPlatformOffscreenSurface;
    bool isValid() const override { return true; }
};

// Every surface is drawn through framebuffer objects, so the context is made current
// without an EGL surface (EGL_KHR_surfaceless_context).
class Context : public QEGLPlatformContext {
public:
    using QEGLPlatformContext::QEGLPlatformContext;

protected:
    EGLSurface eglSurfaceForPlatformSurface(QPlatformSurface *) override { return EGL_NO_SURFACE; }
    EGLSurface createTemporaryOffscreenSurface() override { return EGL_NO_SURFACE; }
    void destroyTemporaryOffscreenSurface(EGLSurface) override {}
};

class Integration : public QPlatformIntegration {
public:
    ~Integration() override
    {
        if (m_displayKnown && m_display != EGL_NO_DISPLAY)
            eglTerminate(m_display);
    }

    void initialize() override { QWindowSystemInterface::handleScreenAdded(new Screen); }

    bool hasCapability(Capability cap) const override
    {
        switch (cap) {
        case OpenGL:
        case ThreadedOpenGL:
        case ThreadedPixmaps:
            return display() != EGL_NO_DISPLAY;
        default:
            return false;
        }
    }

    // Windows exist only so that Qt can hold hidden ones; nothing is ever shown.
    QPlatformWindow *createPlatformWindow(QWindow *window) const override { return new QPlatformWindow(window); }
    QPlatformBackingStore *createPlatformBackingStore(QWindow *) const override { return nullptr; }

    QPlatformOpenGLContext *createPlatformOpenGLContext(QOpenGLContext *context) const override
    {
        if (display() == EGL_NO_DISPLAY)
            return nullptr;
        const QSurfaceFormat format = context->format();
        EGLConfig config = q_configFromGLFormat(m_display, format, false, EGL_PBUFFER_BIT);
        if (!config)
            return nullptr;
        return new Context(format, context->shareHandle(), m_display, &config);
    }
    QPlatformOffscreenSurface *createPlatformOffscreenSurface(QOffscreenSurface *surface) const override
    {
        return new OffscreenSurface(surface);
    }

    QPlatformFontDatabase *fontDatabase() const override { return &m_fonts; }
    QAbstractEventDispatcher *createEventDispatcher() const override { return createUnixEventDispatcher(); }

private:
    // Waited for at the first need of OpenGL, not with the application: the world is read
    // while the driver loads.
    EGLDisplay display() const
    {
        std::call_once(m_once, [this] {
            std::future<EGLDisplay> &pending = pendingDisplay();
            m_display = pending.valid() ? pending.get() : initializeDisplay();
            m_displayKnown = true;
        });
        return m_display;
    }

    mutable std::once_flag m_once;
    mutable EGLDisplay m_display = EGL_NO_DISPLAY;
    mutable bool m_displayKnown = false;
    mutable QGenericUnixFontDatabase m_fonts;
};

} // namespace

class VistaroHeadlessPlugin : public QPlatformIntegrationPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QPlatformIntegrationFactoryInterface_iid FILE "headless.json")
public:
    QPlatformIntegration *create(const QString &key, const QStringList &) override
    {
        return key.compare(QLatin1String(PlatformName), Qt::CaseInsensitive) == 0 ? new Integration : nullptr;
    }
};

Q_IMPORT_PLUGIN(VistaroHeadlessPlugin)

namespace vistaro::headless {

void selectPlatform(Choice choice)
{
    if (choice == Choice::Always || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", PlatformName);
    if (qgetenv("QT_QPA_PLATFORM") == PlatformName && !pendingDisplay().valid())
        pendingDisplay() = std::async(std::launch::async, initializeDisplay);
}

} // namespace vistaro::headless

#include "HeadlessPlatform.moc"
