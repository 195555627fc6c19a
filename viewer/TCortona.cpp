#include "TCortona.h"

#include <QElapsedTimer>
#include <QFile>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <atomic>

struct TCortona::Private {
    std::atomic<quint64> loadGeneration{0};
    QTimer frameTimer;    // paces continuous redrawing
    QTimer reportTimer;   // once a second: frames actually drawn
    QElapsedTimer reportClock;
    QElapsedTimer frameClock;
    int framesSinceReport = 0;
};

namespace {

QString localPathOf(const QString &scene)
{
    const QUrl url(scene);
    if (url.isLocalFile())
        return url.toLocalFile();
    return scene;
}

} // namespace

TCortona::TCortona(QWidget *parent)
    : QOpenGLWidget(parent), d(std::make_unique<Private>())
{
    setFocusPolicy(Qt::StrongFocus);
    d->frameTimer.setSingleShot(true);
    connect(&d->frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    d->reportTimer.setInterval(1000);
    connect(&d->reportTimer, &QTimer::timeout, this, [this] {
        const qint64 ms = d->reportClock.restart();
        const float fps = ms > 0 ? float(d->framesSinceReport * 1000.0 / double(ms)) : 0.0f;
        d->framesSinceReport = 0;
        emit OnFrameRateMeasured(this, fps);
    });
    d->reportClock.start();
    d->reportTimer.start();
}

TCortona::~TCortona()
{
    ++d->loadGeneration; // a load still running finds itself cancelled
}

void TCortona::setScene(const QString &scene)
{
    m_scene = scene;
    const quint64 generation = ++d->loadGeneration;
    const QString path = localPathOf(scene);
    QPointer<TCortona> self(this);
    QThreadPool::globalInstance()->start([self, generation, path] {
        bool ok = false;
        if (!path.isEmpty()) {
            QFile file(path);
            ok = file.open(QIODevice::ReadOnly) && file.size() >= 0;
            if (ok)
                file.readAll();
        }
        if (!self)
            return;
        QMetaObject::invokeMethod(self, [self, generation, ok] {
            if (self)
                self->loadFinished(generation, ok);
        }, Qt::QueuedConnection);
    });
}

void TCortona::loadFinished(quint64 generation, bool success)
{
    if (generation != d->loadGeneration)
        return; // superseded by a later Scene write
    update();
    emit OnSceneLoaded(this, success);
}

void TCortona::setFreeze(bool freeze)
{
    m_freeze = freeze;
    if (!m_freeze)
        update();
}

void TCortona::setNavigationMode(int mode)
{
    m_navigationMode = mode;
}

void TCortona::setRendererHints(int hints)
{
    m_rendererHints = hints;
    update();
}

void TCortona::initializeGL()
{
}

void TCortona::resizeGL(int, int)
{
}

void TCortona::paintGL()
{
    d->frameClock.start();
    QOpenGLFunctions *gl = context()->functions();
    gl->glClearColor(m_backColor.redF(), m_backColor.greenF(), m_backColor.blueF(), 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ++d->framesSinceReport;
    scheduleNextFrame();
}

void TCortona::scheduleNextFrame()
{
    if (m_freeze)
        return;
    // CpuLoading is the share of time we may keep the CPU busy: after a frame that
    // took t ms, idle t * (100 - load) / load ms before the next one.
    const int load = std::clamp(m_cpuLoading, 1, 100);
    const qint64 busy = d->frameClock.elapsed();
    const qint64 idle = busy * (100 - load) / load;
    d->frameTimer.start(int(std::max<qint64>(idle, 1)));
}
