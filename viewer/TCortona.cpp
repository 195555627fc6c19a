// Before any Qt header: Runtime has a member named like Qt's emit keyword.
#include "runtime/Browser.h"
#include "runtime/Runtime.h"

#include "TCortona.h"

#include "ConsolePanel.h"
#include "ContextMaker.h"
#include "MediaHost.h"
#include "NavigationInput.h"
#include "Navigator.h"
#include "SceneLoader.h"
#include "ViewOverlays.h"
#include "ViewpointMenu.h"
#include "ViewerTrace.h"

#include <QActionGroup>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QScreen>
#include <QToolTip>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWheelEvent>

#include <QtMath>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "render/BufferAllocator.h"
#include "render/Renderer.h"
#include "render/ScenePreparer.h"
#include "vrml/Traverse.h"
#include "vrml/Scene.h"
#include "vrml/Url.h"

#include <unordered_set>

using namespace vistaro::viewer;
namespace render = vistaro::render;
namespace runtime = vistaro::runtime;
namespace vrml = vistaro::vrml;

namespace {

constexpr int HintWireframe = 0x100;
constexpr int HintMultisample = 0x200;
constexpr int HintMaxSamples = 0x8000;
constexpr double TransitionSeconds = 1.0;

int samplesFor(int hints)
{
    if (hints & HintMaxSamples)
        return 16; // the renderer clamps to the driver's maximum
    return (hints & HintMultisample) ? 4 : 0;
}

// The world's clock (seconds since the epoch, as VRML time is, §4.11): runs from
// construction and stands still while frozen.
class WorldClock {
public:
    WorldClock() : m_base(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0) { m_run.start(); }
    double now() const { return m_base + (m_running ? double(m_run.nsecsElapsed()) * 1e-9 : 0.0); }
    void setRunning(bool running)
    {
        if (running == m_running)
            return;
        if (!running)
            m_base = now();
        else
            m_run.restart();
        m_running = running;
    }

private:
    double m_base;
    QElapsedTimer m_run;
    bool m_running = true;
};

runtime::Vec3 toVec3(const QVector3D &v) { return {v.x(), v.y(), v.z()}; }
QVector3D toQt(const runtime::Vec3 &v) { return {v.x, v.y, v.z}; }
QQuaternion toQt(const vrml::Rotation &r)
{
    return QQuaternion::fromAxisAndAngle(r.x, r.y, r.z, qRadiansToDegrees(r.angle));
}

} // namespace

struct TCortona::Private {
    explicit Private(TCortona *view) : q(view), browser(std::make_unique<Browser>(view)) {}
    TCortona *q;

    void addConsoleEntry(const ConsoleEntry &entry);
    void addDiagnostic(const vrml::Diagnostic &d);
    void setStatusText(const QString &text);
    // base: the URL the links are relative to (empty: the world's).
    void followLink(const std::vector<std::string> &urls, const std::string &base = {},
                    const std::vector<std::string> &parameter = {});
    void startRuntime();
    void replaceWorld(const std::vector<vrml::NodePtr> &nodes);
    // Gives the pointer to the runtime; true when a sensor or Anchor took it.
    bool pointer(QPointF pos, bool buttonDown, QPoint globalPos);
    bool worldKey(const QKeyEvent &event, bool press);

    // What scripts and Anchors ask of the viewer.
    class Browser final : public runtime::BrowserHost {
    public:
        explicit Browser(TCortona *view) : q(view) {}
        void print(const std::string &line) override
        {
            q->d->addConsoleEntry({ConsoleEntry::Kind::Output, QString::fromStdString(line)});
        }
        void error(const std::string &line) override
        {
            q->d->addConsoleEntry({ConsoleEntry::Kind::Error, QString::fromStdString(line)});
        }
        void report(vrml::Diagnostic d) override { q->d->addDiagnostic(d); }
        double currentSpeed() override { return q->d->currentSpeed; }
        double currentFrameRate() override { return q->d->lastFps; }
        std::string worldUrl() override { return q->m_scene.toStdString(); }
        void loadUrl(const std::vector<std::string> &url, const std::vector<std::string> &parameter) override
        {
            QMetaObject::invokeMethod(q, [view = QPointer<TCortona>(q), url, parameter] {
                if (view)
                    view->d->followLink(url, {}, parameter);
            }, Qt::QueuedConnection);
        }
        void replaceWorld(const std::vector<vrml::NodePtr> &nodes) override
        {
            // Queued: the script asking runs inside the runtime about to be replaced.
            QMetaObject::invokeMethod(q, [view = QPointer<TCortona>(q), nodes] {
                if (view)
                    view->d->replaceWorld(nodes);
            }, Qt::QueuedConnection);
        }
        void setDescription(const std::string &text) override { q->d->setStatusText(QString::fromStdString(text)); }

    private:
        TCortona *q;
    };

    SceneLoader loader;
    std::unique_ptr<MediaHost> media; // the world's sounds and movies, from the first world with any
    bool mediaUnavailable = false;     // the module failed to load (said once)
    // The player for a runtime with clips or movies, made on the first such runtime.
    MediaHost *mediaFor(const std::shared_ptr<runtime::Runtime> &rt);
    render::Renderer renderer;
    // The view's own context, drawing into `fbo` (an offscreen surface stands in for a window).
    std::unique_ptr<ContextMaker> contextMaker;
    std::unique_ptr<QOpenGLContext> context;
    std::unique_ptr<QOffscreenSurface> surface;
    std::unique_ptr<QOpenGLFramebufferObject> fbo;
    bool glTried = false; // the context was taken (made or failed)
    bool glReady = false; // and the renderer runs on it
    QImage frame;         // what the view shows: the last frame read back, overlays painted on it
    bool makeCurrent() { return context && context->makeCurrent(surface.get()); }
    void doneCurrent()
    {
        if (context)
            context->doneCurrent();
    }
    // Once the view is shown: the context is made off this thread, then startGl() runs.
    void beginContext();
    void ensureContextMaker();
    void startGl();
    // A frame in device pixels into `frame`: the world's steps, the read-back, the overlays.
    void drawFrame();
    void frameHandedOver();
    std::shared_ptr<LoadResult> shown; // the world on screen, null when none
    bool uploadPending = false;        // shown is not on the GPU yet (no context until now)
    // A finished load going up to the GPU in slices while the shown world keeps running;
    // it replaces that world in one step once it is all there.
    std::shared_ptr<LoadResult> incoming;
    bool incomingAnnounce = false;
    QTimer uploadTimer;
    // Storage for a big world's buffers is made on a thread of its own first.
    std::unique_ptr<render::BufferAllocator> allocator;
    bool allocatorTried = false;
    // Made for the first big world: its context and thread would only delay the first frame.
    render::BufferAllocator *bufferAllocator()
    {
        if (!allocatorTried && glReady) {
            allocatorTried = true;
            allocator = std::make_unique<render::BufferAllocator>(context.get());
            if (!allocator->valid())
                allocator.reset();
        }
        return allocator.get();
    }
    quint64 stageGeneration = 0; // tells allocations for a dropped world apart
    int uploadSlices = 0;
    qint64 longestSlice = 0;
    QElapsedTimer uploadClock; // for VISTARO_TRACE

    Navigator nav;
    NavType navType = NavType::Examine;
    std::vector<render::Viewpoint> viewpoints;
    std::vector<render::ViewpointGroup> viewpointGroups;
    int bound = -1;
    std::optional<bool> headlightOverride;
    float speedScale = 1.0f;
    // NavigationInfo.type without "ANY" limits the user to the types listed (§6.29).
    std::optional<std::vector<NavType>> allowedTypes;

    std::unique_ptr<Browser> browser;
    std::shared_ptr<runtime::Runtime> runtime;
    std::vector<vrml::NodePtr> viewpointNodes; // parallel to viewpoints
    // Per viewpoint: how its parents place it (rotation, then offset; scale taken as 1)
    // and the node version last seen, so that the runtime can move it.
    struct ViewpointFrame {
        QQuaternion rotation;
        QVector3D offset;
        std::uint64_t version = 0;
    };
    std::vector<ViewpointFrame> viewpointFrames;
    bool pointerTargets = false;               // the world has pointing-device sensors or Anchors
    bool sensorGrab = false;                   // a sensor holds the pointer: no navigation
    QString pendingFragment;                   // "#name" of the Scene being loaded
    float lastFps = 0.0f;
    double currentSpeed = 0.0;
    ViewOverlays overlays;

    QPointer<ConsolePanel> console;
    QList<ConsoleEntry> messages;
    // Problems already listed: geometry built again at run time finds the load's again.
    QSet<QString> problemsShown;
    int errors = 0, warnings = 0;

    WorldClock worldClock;
    QElapsedTimer wall; // monotonic seconds for motion and transitions
    double lastMotion = 0.0;

    NavigationInput input;

    // How often frames are drawn, and the rate reported.
    struct Pacing {
        QTimer frameTimer;  // paces continuous redrawing
        QTimer reportTimer; // once a second: frames actually drawn
        QElapsedTimer reportClock;
        QElapsedTimer busyClock; // from a frame's request to its hand-over to the window
        bool busyTiming = false;
        int framesSinceReport = 0;
        bool drewSinceSwap = false;
    } pacing;

    QElapsedTimer sinceScene; // since the last Scene write: the progress bar's delay, VISTARO_TRACE
    bool traceFirstFrame = false;

    double seconds() const { return double(wall.nsecsElapsed()) * 1e-9; }

    // The steps of a frame, in order.
    struct FrameTime {
        double now; // wall seconds
        double dt;  // since the last motion, at most a tenth of a second
    };
    FrameTime advanceClock();
    void uploadPendingWorld();
    void applyInput(const FrameTime &time);
    void updateWorld();
    void renderWorld(QSize pixels);
    void readBack(QSize pixels);
    void paintOverlays();
    // A world ready to show: staged for upload, switched in when it is on the GPU.
    // announce: emit OnSceneLoaded then (not for Browser.replaceWorld, the Scene stays).
    void receive(std::shared_ptr<LoadResult> result, bool announce);
    void uploadSlice();
    void dropIncoming();
    bool loading() const { return loader.busy() || incoming; }
    // The progress bar waits a moment: most local worlds are up before it, and each of
    // its frames (the old world drawn again) would hold up taking the new one.
    static constexpr qint64 ProgressDelayMs = 150;
    qint64 progressDelayLeft() const
    {
        return sinceScene.isValid() ? std::max<qint64>(0, ProgressDelayMs - sinceScene.elapsed()) : 0;
    }
    bool progressShown() const { return loading() && q->m_showProgress && progressDelayLeft() == 0; }
    // Makes result the world shown: renderer, navigation, runtime, then OnSceneLoaded.
    void applyLoaded(std::shared_ptr<LoadResult> result, bool announce);
    // Lets the world that was shown go: what it holds is freed off the GUI thread.
    static void retire(std::shared_ptr<LoadResult> world, std::shared_ptr<runtime::Runtime> runtime);
    // Hands what the runtime changed to the renderer: moved Transforms as frame
    // matrices, other changed shapes as re-packed items.
    void syncRenderer();
    void syncViewpoints();
    std::uint64_t syncedEvents = 0;
    std::vector<std::uint64_t> frameVersions;
    // The renderer now holds the shown world: nothing of the old one's updates applies.
    void uploaded()
    {
        uploadPending = false;
        frameVersions.clear();
        syncedEvents = 0;
    }
    // Puts the shown world on the GPU; the context must be current.
    void uploadShown()
    {
        renderer.setScene(shown ? shown->prepared : nullptr);
        uploaded();
    }
    // The view as the user sees it, for frames and pictures.
    render::Camera camera() const
    {
        render::Camera c;
        c.position = nav.view().position;
        c.orientation = nav.view().orientation;
        c.fieldOfView = nav.view().fieldOfView;
        if (bound >= 0 && bound < int(viewpoints.size()) && viewpoints[std::size_t(bound)].orthographic) {
            // Zooming (moving toward the centre of rotation) narrows the extent.
            const render::Viewpoint &vp = viewpoints[std::size_t(bound)];
            const float from = (vp.position - nav.center()).length(), now = (c.position - nav.center()).length();
            c.orthographic = true;
            c.extent = vp.extent * (from > 1e-6f ? std::clamp(now / from, 0.001f, 1000.0f) : 1.0f);
        }
        const ClipPlanes clip = nav.clipPlanes();
        c.zNear = clip.nearPlane;
        c.zFar = clip.farPlane;
        return c;
    }
    render::RenderOptions renderOptions() const
    {
        render::RenderOptions o;
        o.wireframe = q->m_rendererHints & HintWireframe;
        o.antialiasing = samplesFor(q->m_rendererHints);
        o.headlight = q->m_headLight;
        o.headlightOverride = headlightOverride;
        o.backgroundColor = q->m_backColor;
        o.time = worldClock.now();
        o.pointSize = 2.0f * float(q->devicePixelRatioF());
        return o;
    }
    bool motionActive() const { return nav.transitioning() || input.moving(navType); }
    // Viewpoints offered in the menu and by Page Up/Down.
    std::vector<int> listedViewpoints(bool showHidden) const
    {
        std::vector<int> out;
        for (int i = 0; i < int(viewpoints.size()); ++i)
            if (showHidden || (viewpoints[std::size_t(i)].listed && !viewpoints[std::size_t(i)].description.isEmpty()))
                out.push_back(i);
        if (out.empty())
            for (int i = 0; i < int(viewpoints.size()); ++i)
                out.push_back(i);
        return out;
    }
    // Animated over about a second unless viewpoint_transition_mode asks for jumps.
    void goTo(const ViewState &target, int transitionMode)
    {
        nav.startTransition(target, seconds(), transitionMode == 0 ? TransitionSeconds : 0.0);
    }
    void bindViewpoint(int index, int transitionMode)
    {
        if (index < 0 || index >= int(viewpoints.size()))
            return;
        bound = index;
        const render::Viewpoint &vp = viewpoints[std::size_t(index)];
        goTo({vp.position, vp.orientation, vp.fieldOfView}, transitionMode);
        followUpAxis();
    }
    float aspect() const { return float(q->width()) / float(std::max(q->height(), 1)); }
    // EXAMINE turns about the up of the bound viewpoint's coordinate system (§6.29).
    void followUpAxis()
    {
        const bool framed = bound >= 0 && bound < int(viewpointFrames.size());
        nav.setUpAxis(framed ? viewpointFrames[std::size_t(bound)].rotation.rotatedVector({0, 1, 0})
                             : QVector3D(0, 1, 0));
    }
    float travelSpeed(int travelSpeedStep, bool fast) const
    {
        const float step = float(std::max(travelSpeedStep, 1));
        return nav.avatar().speed * speedScale * (fast ? step : 1.0f);
    }
};

TCortona::TCortona(QWidget *parent) : QWidget(parent), d(std::make_unique<Private>(this))
{
    // Every frame covers the whole view.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true); // hover over sensors and Anchors
    d->wall.start();
    d->pacing.frameTimer.setSingleShot(true);
    connect(&d->pacing.frameTimer, &QTimer::timeout, this, [this] {
        d->pacing.busyClock.start();
        d->pacing.busyTiming = true;
        update();
    });
    d->pacing.reportTimer.setInterval(1000);
    connect(&d->pacing.reportTimer, &QTimer::timeout, this, [this] {
        const qint64 ms = d->pacing.reportClock.restart();
        const float fps = ms > 0 ? float(d->pacing.framesSinceReport * 1000.0 / double(ms)) : 0.0f;
        d->pacing.framesSinceReport = 0;
        d->lastFps = fps;
        emit OnFrameRateMeasured(this, fps);
    });
    d->pacing.reportClock.start();
    d->pacing.reportTimer.start();

    d->loader.browser = d->browser.get();
    d->loader.onLoaded = [this](std::shared_ptr<LoadResult> result) { d->receive(std::move(result), true); };
    d->uploadTimer.setSingleShot(true);
    connect(&d->uploadTimer, &QTimer::timeout, this, [this] { d->uploadSlice(); });
}

MediaHost *TCortona::Private::mediaFor(const std::shared_ptr<runtime::Runtime> &rt)
{
    if (media || mediaUnavailable || !rt || rt->media().empty())
        return media.get();
    QString error;
    media = MediaHost::create([this](MediaHost::Severity severity, const QString &text) {
        using Kind = ConsoleEntry::Kind;
        addConsoleEntry({severity == MediaHost::Severity::Error     ? Kind::Error
                         : severity == MediaHost::Severity::Warning ? Kind::Warning
                                                                    : Kind::Info,
                         text});
    }, q, &error); // a child, so tests find it; this owns it and it goes first
    if (!media) {
        mediaUnavailable = true;
        addConsoleEntry({ConsoleEntry::Kind::Error, TCortona::tr("Sound and movies are unavailable: %1").arg(error)});
        return nullptr;
    }
    // A clip's length lets the world start it: wake a still world.
    connect(media.get(), &MediaHost::clipReady, q, qOverload<>(&QWidget::update));
    connect(media.get(), &MediaHost::frameReady, q, qOverload<>(&QWidget::update));
    media->setNetwork(loader.network());
    media->setMuted(q->m_muteSound != 0);
    media->setVolume(masterVolume(q->m_soundVolume));
    return media.get();
}

void TCortona::Private::receive(std::shared_ptr<LoadResult> result, bool announce)
{
    if (tracing() && result->success)
        trace(QStringLiteral("loaded %1 ms after Scene was written").arg(sinceScene.elapsed()));
    dropIncoming();
    incoming = std::move(result);
    incomingAnnounce = announce;
    if (!glReady || !incoming->success || !incoming->scene || !incoming->prepared) {
        // Nothing to upload now (or no context yet: initializeGL uploads what is shown).
        applyLoaded(std::move(incoming), announce);
        return;
    }
    makeCurrent();
    renderer.stageScene(incoming->prepared);
    doneCurrent();
    uploadSlices = 0;
    longestSlice = 0;
    uploadClock.start();
    const std::vector<std::size_t> sizes = renderer.stagedBufferSizes();
    constexpr std::size_t worthIt = 8u << 20; // bytes: below, making the storage here takes a few ms
    if (std::accumulate(sizes.begin(), sizes.end(), std::size_t(0)) < worthIt || !bufferAllocator()) {
        // The first slice in this turn, for most worlds all of it: the switch does not
        // wait for a frame of the old world to be drawn first.
        uploadSlice();
        if (incoming)
            q->update(); // the progress bar shows the upload
        return;
    }
    q->update(); // the progress bar shows the upload
    allocator->allocate(sizes, q, [this, generation = ++stageGeneration](const std::vector<GLuint> &names) {
        makeCurrent();
        if (generation == stageGeneration)
            renderer.adoptStagedBuffers(names);
        else
            context->functions()->glDeleteBuffers(GLsizei(names.size()), names.data());
        doneCurrent();
        if (generation == stageGeneration)
            uploadTimer.start(0);
    });
}

void TCortona::Private::uploadSlice()
{
    if (!incoming)
        return;
    // A slice well inside a frame at 60 Hz; the shown world draws between slices. With
    // nothing shown only the progress bar waits, a few times a second.
    const std::chrono::milliseconds budget(shown ? 12 : 100);
    QElapsedTimer slice;
    slice.start();
    makeCurrent();
    const bool done = renderer.uploadStaged(budget);
    doneCurrent();
    longestSlice = std::max(longestSlice, slice.elapsed());
    ++uploadSlices;
    if (!done) {
        uploadTimer.start(0);
        return;
    }
    trace(QStringLiteral("upload in %1 slices over %2 ms, the longest %3 ms")
              .arg(uploadSlices)
              .arg(uploadClock.elapsed())
              .arg(longestSlice));
    applyLoaded(std::move(incoming), incomingAnnounce);
}

void TCortona::Private::dropIncoming()
{
    uploadTimer.stop();
    ++stageGeneration;
    if (!incoming)
        return;
    if (glReady) {
        makeCurrent();
        renderer.discardStaged();
        doneCurrent();
    }
    retire(std::move(incoming), nullptr);
}

void TCortona::Private::retire(std::shared_ptr<LoadResult> world, std::shared_ptr<runtime::Runtime> runtime)
{
    // Script engines belong to this thread and go here; worlds Browser.replaceWorld made
    // hold such runtimes among what they keep alive.
    const auto scripted = [](const std::shared_ptr<runtime::Runtime> &r) { return r && r->scriptCount() > 0; };
    if (scripted(runtime))
        runtime.reset();
    if (world && (scripted(world->runtime) || !world->keepAlive.empty()))
        world.reset();
    if (!world && !runtime)
        return;
    // A big world's nodes, meshes and indexes take as long to free as to build.
    SceneLoader::retire([world = std::move(world), runtime = std::move(runtime)]() mutable {
        runtime.reset();
        world.reset();
    });
}

void TCortona::Private::applyLoaded(std::shared_ptr<LoadResult> result, bool announce)
{
    messages = result->messages;
    errors = warnings = 0;
    problemsShown.clear();
    for (const ConsoleEntry &e : messages) {
        errors += e.kind == ConsoleEntry::Kind::Error;
        warnings += e.kind == ConsoleEntry::Kind::Warning;
        problemsShown.insert(e.text);
    }
    if (messages.size() > ConsoleMaxEntries)
        messages.remove(0, messages.size() - ConsoleMaxEntries);
    if (console) {
        console->clear();
        console->setWorld(result->url);
        console->add(messages);
    }
    if (q->m_consoleMode != 0 && (errors || warnings))
        q->showConsole();

    if (media)
        media->setRuntime(nullptr);
    // The old world's scripts shut down first.
    std::shared_ptr<runtime::Runtime> oldRuntime = std::move(runtime);
    if (oldRuntime)
        oldRuntime->stop();
    viewpointNodes.clear();
    viewpointFrames.clear();
    std::shared_ptr<LoadResult> old = std::move(shown);
    shown = result->success && result->scene ? result : nullptr;
    // In the same turn as the rest: the next frame draws the new world, the one before drew the old.
    if (glReady) {
        makeCurrent();
        if (renderer.hasStaged()) {
            renderer.switchToStaged();
            uploaded();
        } else {
            uploadShown();
        }
        doneCurrent();
    } else {
        uploadPending = true;
    }
    retire(std::move(old), std::move(oldRuntime));
    viewpoints.clear();
    viewpointGroups.clear();
    bound = -1;
    headlightOverride.reset();
    allowedTypes.reset();
    speedScale = 1.0f;
    sensorGrab = false;
    pointerTargets = shown && shown->pointerTargets;
    navType = parseNavType(q->m_navigationType).value_or(NavType::Examine);
    AvatarSettings avatar;
    Box bounds;
    if (const render::PreparedScene *p = shown ? shown->prepared.get() : nullptr) {
        viewpoints = p->viewpoints;
        viewpointGroups = p->viewpointGroups;
        bounds = p->bounds;
        if (p->navigationInfo) {
            const render::NavigationInfo &info = *p->navigationInfo;
            avatar.fromWorld = true;
            avatar.speed = info.speed > 0 ? info.speed : 1.0f;
            if (!info.avatarSize.empty()) avatar.collisionRadius = info.avatarSize[0];
            if (info.avatarSize.size() > 1) avatar.height = info.avatarSize[1];
            if (info.avatarSize.size() > 2) avatar.stepHeight = info.avatarSize[2];
            avatar.visibilityLimit = info.visibilityLimit;
            bool any = false;
            std::vector<NavType> listed;
            for (const QString &t : info.type) {
                any = any || t.trimmed().compare(QLatin1String("ANY"), Qt::CaseInsensitive) == 0;
                if (const auto type = parseNavType(t)) {
                    if (listed.empty())
                        navType = *type;
                    listed.push_back(*type);
                }
            }
            if (!any && !listed.empty())
                allowedTypes = listed;
        }
    }
    nav.setAvatar(avatar);
    nav.setWorldBounds(bounds);
    nav.setCenter(bounds.empty() ? QVector3D(0, 0, 0) : toQt(bounds.center()));
    nav.setUpAxis({0, 1, 0});
    nav.setView(ViewState{});
    if (!viewpoints.empty()) {
        bound = 0;
        const render::Viewpoint &vp = viewpoints.front();
        nav.setView({vp.position, vp.orientation, vp.fieldOfView});
    } else {
        // Without a Viewpoint the standard's default eye (0 0 10) often sits inside the
        // model or shows it as a speck: the default orientation and field of view are
        // kept and the eye steps back on +Z until the whole world is in view.
        nav.setView(nav.fitted(bounds, aspect()));
    }
    if (shown) {
        QElapsedTimer start;
        start.start();
        startRuntime();
        trace(QStringLiteral("runtime started in %1 ms").arg(start.elapsed()));
    }
    traceFirstFrame = tracing() && shown;
    q->update();
    if (announce)
        emit q->OnSceneLoaded(q, result->success);
}

void TCortona::Private::replaceWorld(const std::vector<vrml::NodePtr> &nodes)
{
    // A load that already finished replaces the asking world anyway.
    if (!shown || (incoming && incomingAnnounce))
        return;
    // Every node reachable from the new roots stands in for the nodes a reader records.
    auto scene = std::make_shared<vrml::Scene>();
    scene->url = shown->scene->url;
    scene->ok = true;
    scene->roots = nodes;
    std::vector<vrml::NodePtr> stack(nodes.begin(), nodes.end());
    std::unordered_set<const vrml::Node *> seen;
    while (!stack.empty()) {
        vrml::NodePtr n = std::move(stack.back());
        stack.pop_back();
        if (!n || !seen.insert(n.get()).second)
            continue;
        scene->allNodes.push_back(n);
        for (std::size_t f = 0; f < n->fieldCount(); ++f) {
            const vrml::FieldValue &v = n->get(vrml::FieldIndex(f));
            if (const auto *one = std::get_if<vrml::NodePtr>(&v))
                stack.push_back(*one);
            else if (const auto *many = std::get_if<std::vector<vrml::NodePtr>>(&v))
                stack.insert(stack.end(), many->begin(), many->end());
        }
    }
    // The old runtime stays (stopped): its scripts own the scenes the new nodes
    // were read into, and a Scene clears its nodes when it goes.
    std::shared_ptr<runtime::Runtime> old(std::move(runtime));
    if (old)
        old->stop();
    auto result = std::make_shared<LoadResult>();
    result->url = shown->url;
    result->messages = messages;
    result->keepAlive = shown->keepAlive;
    result->keepAlive.push_back(shown->scene);
    result->keepAlive.push_back(old);
    LoadProgress progress;
    prepareWorld(*result, scene, nullptr, nullptr, progress, browser.get(), old.get(), loader.network());
    pendingFragment.clear();
    receive(result, false);
}

void TCortona::Private::startRuntime()
{
    viewpointNodes = shown->viewpointNodes;
    viewpointNodes.resize(viewpoints.size());
    for (std::size_t i = 0; i < viewpoints.size(); ++i) {
        const render::Viewpoint &vp = viewpoints[i];
        ViewpointFrame frame;
        if (const vrml::Node *node = viewpointNodes[i].get()) {
            frame.rotation = (vp.orientation * toQt(node->sfRotation(vrml::Viewpoint::orientation)).conjugated()).normalized();
            frame.offset = vp.position - frame.rotation.rotatedVector(toQt(node->sfVec3f(vrml::Viewpoint::position)));
            frame.version = node->version();
        }
        viewpointFrames.push_back(frame);
    }
    // "world.wrl#name" starts at the viewpoint of that name.
    if (!pendingFragment.isEmpty()) {
        const vrml::NodePtr named = shown->scene->findDef(pendingFragment.toStdString());
        const auto it = std::find(viewpointNodes.begin(), viewpointNodes.end(), named);
        if (named && it != viewpointNodes.end()) {
            bound = int(it - viewpointNodes.begin());
            const render::Viewpoint &vp = viewpoints[std::size_t(bound)];
            nav.setView({vp.position, vp.orientation, vp.fieldOfView});
        }
    }
    followUpAxis();

    runtime = shown->runtime;
    if (MediaHost *player = mediaFor(runtime))
        player->setRuntime(runtime);
    if (!runtime)
        return;
    runtime->onBindChanged = [this](vrml::NodeKind kind, const vrml::NodePtr &node) {
        if (kind != vrml::NodeKind::Viewpoint || !node)
            return;
        const auto it = std::find(viewpointNodes.begin(), viewpointNodes.end(), node);
        const int index = it == viewpointNodes.end() ? -1 : int(it - viewpointNodes.begin());
        if (index >= 0 && index != bound)
            bindViewpoint(index, q->m_viewpointTransitionMode);
    };
    runtime->start(worldClock.now());
    if (bound > 0 && viewpointNodes[std::size_t(bound)])
        runtime->bind(viewpointNodes[std::size_t(bound)]);
}

void TCortona::Private::syncViewpoints()
{
    for (std::size_t i = 0; i < viewpointNodes.size() && i < viewpointFrames.size(); ++i) {
        const vrml::Node *node = viewpointNodes[i].get();
        ViewpointFrame &frame = viewpointFrames[i];
        if (!node || node->version() == frame.version)
            continue;
        frame.version = node->version();
        render::Viewpoint &vp = viewpoints[i];
        vp.position = frame.offset + frame.rotation.rotatedVector(toQt(node->sfVec3f(vrml::Viewpoint::position)));
        vp.orientation = (frame.rotation * toQt(node->sfRotation(vrml::Viewpoint::orientation))).normalized();
        if (node->is(vrml::NodeKind::OrthoViewpoint)) {
            const std::vector<float> &e = node->mfFloat(vrml::OrthoViewpoint::fieldOfView);
            if (e.size() >= 4 && e[2] > e[0] && e[3] > e[1])
                vp.extent = QVector4D(e[0], e[1], e[2], e[3]);
        } else {
            vp.fieldOfView = node->sfFloat(vrml::Viewpoint::fieldOfView);
        }
        if (int(i) == bound && !nav.transitioning())
            nav.setView({vp.position, vp.orientation, vp.fieldOfView});
    }
}

void TCortona::Private::syncRenderer()
{
    render::PreparedScene *scene = renderer.scene();
    if (!runtime || runtime->eventCount() == syncedEvents)
        return;
    syncedEvents = runtime->eventCount();
    syncViewpoints();
    if (!glReady || !scene)
        return;
    std::vector<const vrml::Node *> moved;
    if (render::structureChanged(*scene, moved)) {
        // Children came or went: the world is prepared again, now with frames for what moved.
        // On this thread, as the runtime may change the scene between frames.
        shown->changing.insert(moved.begin(), moved.end());
        render::PrepareOptions again;
        again.animated = [this](const vrml::Node &node) { return shown->changing.count(&node) > 0; };
        again.decodedTextures = shown->prepared.get();
        if (auto fresh = render::prepareScene(*shown->scene, again)) {
            shown->prepared = std::move(fresh);
            // Content an Inline read meanwhile may bring images LoadSensors watch, and sensors.
            for (const render::Texture &t : shown->prepared->textures)
                if (t.source)
                    runtime->setContentLoaded(*static_cast<const vrml::Node *>(t.source), t.image && t.image->valid());
            pointerTargets = pointerTargets || hasPointerTargets(*shown->scene);
            for (const vrml::Diagnostic &problem : shown->prepared->diagnostics)
                addDiagnostic(problem);
            uploadShown();
            if (media)
                for (const auto &[movie, frame] : media->currentFrames())
                    renderer.setTextureFrame(movie, frame); // what each movie showed, not blank until its next frame
            syncedEvents = runtime->eventCount();
        }
        return; // the new prepare holds every frame and item as they are now
    }
    if (frameVersions.size() != scene->frames.size())
        frameVersions.assign(scene->frames.size(), ~std::uint64_t(0));
    for (std::size_t f = 1; f < scene->frames.size(); ++f) {
        const render::Frame &frame = scene->frames[f];
        const bool moves = frame.kind == render::Frame::Kind::Animated;
        if ((!moves && frame.kind != render::Frame::Kind::SwitchChoice) || !frame.source)
            continue;
        const auto *node = static_cast<const vrml::Node *>(frame.source);
        if (node->version() != frameVersions[f]) {
            frameVersions[f] = node->version();
            if (moves)
                renderer.setFrameTransform(int(f), render::transformMatrix(*node));
            else
                renderer.setFrameChoice(int(f), vrml::switchChoice(*node));
        }
    }
    render::PrepareOptions options;
    options.diagnostics = browser.get();
    const std::vector<int> changed = render::refreshChangedItems(*scene, options);
    if (!changed.empty())
        renderer.updateItems(changed);
}

bool TCortona::Private::pointer(QPointF pos, bool buttonDown, QPoint globalPos)
{
    if (!runtime || !pointerTargets)
        return false;
    // A still world was not advanced since its last frame: bring its clock up to now so
    // that the events of this input carry the present time (touchTime starting a cycle).
    // A running world is advanced by its frames; input must not add ticks to them.
    if (!q->m_freeze && runtime->nextWakeTime() > runtime->now())
        runtime->advance(worldClock.now());
    Navigator::Ray ray = nav.pickRay(pos, QSizeF(q->size()));
    if (const render::Camera c = camera(); c.orthographic) {
        // Parallel rays: through the pixel along the view, from the camera's plane.
        const float w = float(std::max(q->width(), 1)), h = float(std::max(q->height(), 1));
        const QMatrix4x4 inverse = (c.projectionMatrix(w / h) * c.viewMatrix()).inverted();
        const float x = 2.0f * float(pos.x()) / w - 1.0f, y = 1.0f - 2.0f * float(pos.y()) / h;
        const QVector3D nearPoint = inverse.map(QVector3D(x, y, -1.0f));
        ray = {toVec3(nearPoint), toVec3(inverse.map(QVector3D(x, y, 1.0f)) - nearPoint)};
    }
    const runtime::PointerResult r = runtime->pointer(ray, buttonDown);
    q->setCursor(r.overSensor || r.sensorActive ? Qt::PointingHandCursor : Qt::ArrowCursor);
    if (!r.anchorDescription.empty())
        QToolTip::showText(globalPos, QString::fromStdString(r.anchorDescription), q);
    else if (!r.overSensor)
        QToolTip::hideText();
    if (r.anchorActivated)
        followLink(r.anchorUrl, r.anchorBase, r.anchorParameter);
    q->update();
    return r.overSensor || r.sensorActive;
}

void TCortona::Private::followLink(const std::vector<std::string> &urls, const std::string &linkBase,
                                   const std::vector<std::string> &parameter)
{
    const std::string base = linkBase.empty() ? q->m_scene.toStdString() : linkBase;
    for (const std::string &url : urls) {
        if (url.empty())
            continue;
        if (url.front() == '#') {
            // A viewpoint of this world (§6.2).
            const vrml::NodePtr node = shown ? shown->scene->findDef(url.substr(1)) : nullptr;
            const auto it = std::find(viewpointNodes.begin(), viewpointNodes.end(), node);
            if (node && it != viewpointNodes.end()) {
                if (runtime)
                    runtime->bind(node);
                bindViewpoint(int(it - viewpointNodes.begin()), q->m_viewpointTransitionMode);
                q->update();
            }
            return;
        }
        const std::string target = vrml::resolveUrl(base, url);
        if (!vrml::mayFollow(base, target)) {
            addConsoleEntry({ConsoleEntry::Kind::Error,
                             QString::fromStdString("Anchor: " + vrml::refusedReference(target))});
            continue;
        }
        // A document for another window (target=_blank, a frame name) that is no world goes
        // to the desktop's browser; worlds always open here, the one window this viewer has.
        if (!vrml::anchorTarget(parameter).empty() && !vrml::looksLikeWorld(target)) {
            QDesktopServices::openUrl(QUrl::fromUserInput(QString::fromStdString(target)));
            return;
        }
        q->setScene(QString::fromStdString(target));
        return;
    }
}

void TCortona::Private::addConsoleEntry(const ConsoleEntry &entry)
{
    messages << entry;
    if (messages.size() > ConsoleMaxEntries)
        messages.removeFirst();
    errors += entry.kind == ConsoleEntry::Kind::Error;
    warnings += entry.kind == ConsoleEntry::Kind::Warning;
    if (console)
        console->add(entry);
    q->update();
}

void TCortona::Private::addDiagnostic(const vrml::Diagnostic &d)
{
    ConsoleEntry entry = toConsoleEntry(d);
    if (!problemsShown.contains(entry.text)) {
        problemsShown.insert(entry.text);
        addConsoleEntry(entry);
    }
}

void TCortona::Private::setStatusText(const QString &text)
{
    overlays.setStatus(text);
    q->update();
}

TCortona::~TCortona()
{
    d->loader.cancel();
    d->dropIncoming();
    d->runtime.reset(); // scripts shut down while the browser host still exists
    d->shown.reset();
    if (d->makeCurrent()) {
        d->renderer.releaseResources();
        d->fbo.reset();
        d->doneCurrent();
    }
    d->allocator.reset();
    d->context.reset();
}

namespace {
QEvent::Type takeLoadEvent()
{
    static const auto type = QEvent::Type(QEvent::registerEventType());
    return type;
}
} // namespace

bool TCortona::event(QEvent *event)
{
    if (event->type() == takeLoadEvent()) {
        d->loader.takeFinished();
        return true;
    }
    return QWidget::event(event);
}

void TCortona::setScene(const QString &scene)
{
    m_scene = scene;
    d->sinceScene.start();
    std::string_view fragment;
    const std::string whole = scene.toStdString();
    const std::string world(vrml::stripFragment(whole, &fragment));
    d->pendingFragment = QString::fromUtf8(fragment.data(), qsizetype(fragment.size()));
    d->dropIncoming(); // only the newest load switches in and reports
    d->loader.load(QString::fromStdString(world));
    // A local world of a few MB reads and prepares in tens of ms. Once the view draws,
    // waiting for it here (bounded) lets the repaint this change already asked for (a
    // list's new selection) draw the new world too: a frame of the old world first costs,
    // on software GL, about as much as the load and holds the new world up behind it.
    constexpr qint64 smallWorld = 4 << 20; // bytes
    constexpr std::chrono::milliseconds smallWorldWait{60};
    if (std::string path; d->glReady && vrml::localPath(world, path)) {
        const QFileInfo file(QString::fromStdString(path));
        // Its notice can come after a repaint already due, which
        // would draw the old world once more: taking it up ahead of every other event
        // lets that repaint draw the new world, and the notice finds nothing left.
        if (file.isFile() && file.size() <= smallWorld && d->loader.waitFinished(smallWorldWait))
            QCoreApplication::postEvent(this, new QEvent(takeLoadEvent()), Qt::HighEventPriority);
    }
    if (m_showProgress)
        QTimer::singleShot(d->progressDelayLeft(), this, [this] {
            if (d->progressShown())
                update();
        });
}

void TCortona::setFreeze(bool freeze)
{
    m_freeze = freeze;
    d->worldClock.setRunning(!freeze);
    if (d->media)
        d->media->update(!freeze); // sounds pause with the world
    if (!m_freeze)
        update();
}

void TCortona::setMuteSound(int mute)
{
    m_muteSound = mute;
    if (d->media) {
        d->media->setMuted(mute != 0);
        d->media->update(!m_freeze);
    }
}

void TCortona::setSoundVolume(float volume)
{
    m_soundVolume = volume;
    if (d->media) {
        d->media->setVolume(masterVolume(volume));
        d->media->update(!m_freeze);
    }
}

void TCortona::setNavigationMode(int mode) { m_navigationMode = mode; }

void TCortona::setRendererHints(int hints)
{
    m_rendererHints = hints;
    update();
}

void TCortona::startEarly(const QString &scene)
{
    const std::string whole = scene.toStdString();
    SceneLoader::startEarly(QString::fromStdString(std::string(vrml::stripFragment(whole, nullptr))));
}

void TCortona::startContextEarly() { ContextMaker::startEarly(render::preferredSurfaceFormat()); }

void TCortona::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    d->beginContext();
}

void TCortona::Private::beginContext()
{
    if (glTried || contextMaker)
        return;
    ensureContextMaker();
    // The window paints (the background colour) while the driver loads; the first frame
    // follows once the context is there.
    const auto ready = [this] {
        if (!glTried) {
            startGl();
            q->update();
        }
    };
    if (QThread *thread = contextMaker->thread()) {
        connect(thread, &QThread::finished, q, ready, Qt::QueuedConnection);
        if (!thread->isFinished())
            return;
    }
    QMetaObject::invokeMethod(q, ready, Qt::QueuedConnection);
}

// The one begun as the program started, or a new one.
void TCortona::Private::ensureContextMaker()
{
    if (!contextMaker)
        contextMaker = ContextMaker::takeEarly();
    if (!contextMaker)
        contextMaker = std::make_unique<ContextMaker>(render::preferredSurfaceFormat());
}

void TCortona::Private::startGl()
{
    if (glTried)
        return;
    ensureContextMaker();
    context = contextMaker->take();
    contextMaker.reset();
    glTried = true;
    // A load that finished while the window was being built is taken up now, so that
    // the first frame already draws it (it goes up to the GPU with that frame).
    loader.takeFinished();
    QString error = TCortona::tr("no OpenGL 3.3 context could be made");
    if (context) {
        surface = std::make_unique<QOffscreenSurface>(q->screen());
        surface->setFormat(context->format());
        surface->create();
        if (makeCurrent()) {
            glReady = renderer.initialize(&error);
            doneCurrent();
        }
    }
    if (!glReady)
        messages << ConsoleEntry{ConsoleEntry::Kind::Error, TCortona::tr("OpenGL: %1").arg(error)};
    uploadPending = true;
    trace(QStringLiteral("view context ready"));
}

void TCortona::paintEvent(QPaintEvent *)
{
    d->drawFrame();
    QPainter(this).drawImage(QPoint(0, 0), d->frame);
    if (d->pacing.drewSinceSwap) // after this paint reaches the window
        QMetaObject::invokeMethod(this, [this] { d->frameHandedOver(); }, Qt::QueuedConnection);
}

QImage TCortona::grabFramebuffer()
{
    d->startGl();
    if (!d->glReady)
        return {};
    d->drawFrame();
    return d->frame;
}

QImage TCortona::shownFrame() const { return d->frame; }

void TCortona::Private::drawFrame()
{
    const qreal dpr = q->devicePixelRatio();
    const QSize pixels = (QSizeF(q->size()) * dpr).toSize().expandedTo({1, 1});
    if (glTried && makeCurrent()) {
        if (!fbo || fbo->size() != pixels)
            fbo = std::make_unique<QOpenGLFramebufferObject>(pixels, QOpenGLFramebufferObject::CombinedDepthStencil);
        fbo->bind();
        const FrameTime time = advanceClock();
        uploadPendingWorld();
        applyInput(time);
        updateWorld();
        renderWorld(pixels);
        readBack(pixels);
        fbo->release();
        doneCurrent();
    } else {
        // No context yet: the view looks like an empty one.
        if (frame.size() != pixels)
            frame = QImage(pixels, QImage::Format_RGB32);
        frame.fill(q->m_backColor);
    }
    frame.setDevicePixelRatio(dpr);
    paintOverlays();
}

void TCortona::Private::readBack(QSize pixels)
{
    // 0xAARRGGBB words are the raster paint engine's own format: the window takes them
    // without conversion.
    if (frame.size() != pixels || frame.format() != QImage::Format_RGB32)
        frame = QImage(pixels, QImage::Format_RGB32);
    QOpenGLFunctions *gl = context->functions();
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, frame.bits());
    frame = std::move(frame).mirrored(); // GL's rows go bottom up; in place
}

void TCortona::Private::frameHandedOver()
{
    // Only paints that carry a frame we drew count, and only they pace.
    if (!pacing.drewSinceSwap)
        return;
    pacing.drewSinceSwap = false;
    ++pacing.framesSinceReport;
    if (traceFirstFrame) {
        traceFirstFrame = false;
        trace(QStringLiteral("first frame %1 ms after Scene was written").arg(sinceScene.elapsed()));
    }
    emit q->frameShown();
    q->scheduleNextFrame();
}

TCortona::Private::FrameTime TCortona::Private::advanceClock()
{
    pacing.drewSinceSwap = true;
    if (!pacing.busyTiming) {
        pacing.busyClock.start();
        pacing.busyTiming = true;
    }
    const double now = seconds();
    const double dt = std::clamp(now - lastMotion, 0.0, 0.1);
    lastMotion = now;
    return {now, dt};
}

void TCortona::Private::uploadPendingWorld()
{
    if (!glReady || !uploadPending)
        return;
    QElapsedTimer upload;
    upload.start();
    uploadShown();
    if (shown && shown->prepared)
        trace(QStringLiteral("upload %1 ms, %2 ms after Scene was written").arg(upload.elapsed()).arg(sinceScene.elapsed()));
}

void TCortona::Private::applyInput(const FrameTime &time)
{
    // Navigation that runs by itself: transitions, held keys, WALK/FLY drags.
    nav.advance(time.now);
    if (time.dt <= 0)
        return;
    const bool fast = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
    currentSpeed = 0.0;
    const NavigationInput::Motion motion = input.advance(nav, navType, time.dt, travelSpeed(q->m_travelSpeed, fast), q->size());
    if (!motion.travelled)
        return;
    currentSpeed = motion.speed;
    // Collision and, in WALK, gravity and stepping (§4.13.4); WALK keeps
    // falling until it stands, so it is asked even without a move.
    if (q->m_collider && runtime && (navType == NavType::Walk || motion.from != nav.view().position)) {
        const runtime::MoveResult allowed = runtime->constrainMove(
            toVec3(motion.from), toVec3(nav.view().position), runtime->avatarSize(),
            navType == NavType::Walk ? runtime::MoveMode::Walk : runtime::MoveMode::Fly);
        nav.setPosition(toQt(allowed.position));
    }
}

void TCortona::Private::updateWorld()
{
    if (runtime && !q->m_freeze) {
        runtime::ViewerState viewer;
        const QQuaternion &o = nav.view().orientation;
        viewer.position = toVec3(nav.view().position);
        viewer.orientation = {o.x(), o.y(), o.z(), o.scalar()};
        viewer.fieldOfView = nav.view().fieldOfView;
        viewer.aspect = aspect();
        const ClipPlanes planes = nav.clipPlanes();
        viewer.nearDistance = planes.nearPlane;
        viewer.farDistance = planes.farPlane;
        runtime->setViewer(viewer);
        runtime->advance(worldClock.now());
        syncRenderer();
    }
    if (runtime && !media && mediaFor(runtime)) // clips or movies a script created
        media->setRuntime(runtime);
    if (runtime && media)
        media->update(!q->m_freeze);
}

void TCortona::Private::renderWorld(QSize pixels)
{
    if (glReady && shown && shown->prepared) {
        if (media)
            for (const auto &[movie, frame] : media->takeFrames())
                renderer.setTextureFrame(movie, frame);
        renderer.render(camera(), pixels, renderOptions());
    } else {
        const QColor &back = q->m_backColor;
        QOpenGLFunctions *gl = context->functions();
        gl->glClearColor(back.redF(), back.greenF(), back.blueF(), 1.0f);
        gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void TCortona::Private::paintOverlays()
{
    ViewOverlays::State state;
    state.errors = errors;
    state.warnings = warnings;
    const std::shared_ptr<const LoadProgress> progress = loader.progress();
    if (progressShown()) {
        state.loading = progress.get();
        if (incoming)
            state.uploaded = renderer.stagedFraction();
    }
    overlays.paint(frame, q->font(), state);
}

void TCortona::scheduleNextFrame()
{
    const bool progress = d->progressShown();
    const qint64 busy = d->pacing.busyTiming ? d->pacing.busyClock.elapsed() : 0;
    d->pacing.busyTiming = false;
    // A still world is not drawn again until something changes it: input, a load, a
    // property, or the next time its TimeSensors have something to say.
    double wait = 0; // seconds until the world can change by itself
    if (!d->motionActive()) {
        wait = std::numeric_limits<double>::infinity();
        if (d->runtime && !m_freeze)
            wait = d->runtime->nextWakeTime() - d->worldClock.now();
        if (d->overlays.statusShown())
            wait = std::min(wait, d->overlays.statusSecondsLeft());
        if (!progress && wait == std::numeric_limits<double>::infinity())
            return;
    }
    // Continuous redrawing: no faster than the display refreshes, and within CpuLoading,
    // the share of time we may keep the CPU busy: after a frame that took t ms from
    // request to swap, idle at least t * (100 - load) / load ms.
    const int load = std::clamp(m_cpuLoading, 1, 100);
    const qreal hz = screen() ? std::clamp(screen()->refreshRate(), 24.0, 240.0) : 60.0;
    qint64 idle = std::max<qint64>(busy * (100 - load) / load, qint64(1000.0 / hz) - busy);
    // While nothing but the progress bar moves (no world yet, or a still one), 20 frames
    // a second show it moving and leave the cores to the loader (a frame in progress also
    // delays taking its result).
    if (progress && wait > 0)
        idle = std::max<qint64>(idle, 50);
    else if (wait > 0)
        idle = std::max<qint64>(idle, qint64(std::min(wait, 1.0) * 1000.0));
    d->pacing.frameTimer.start(int(std::clamp<qint64>(idle, 1, 1000)));
}

void TCortona::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && d->input.dragButton() == Qt::NoButton &&
        d->pointer(event->position(), true, event->globalPosition().toPoint())) {
        d->sensorGrab = true;
        return;
    }
    d->input.press(event->button(), event->position().toPoint());
    d->nav.cancelTransition();
    d->lastMotion = d->seconds();
    update();
}

void TCortona::mouseMoveEvent(QMouseEvent *event)
{
    if (d->sensorGrab || d->input.dragButton() == Qt::NoButton) {
        d->pointer(event->position(), d->sensorGrab, event->globalPosition().toPoint());
        return;
    }
    d->input.drag(d->nav, d->navType, event->position().toPoint(), event->modifiers() & Qt::ShiftModifier, size());
    update();
}

void TCortona::mouseReleaseEvent(QMouseEvent *event)
{
    if (d->sensorGrab && event->button() == Qt::LeftButton) {
        d->sensorGrab = false;
        d->pointer(event->position(), false, event->globalPosition().toPoint());
        return;
    }
    if (event->button() != d->input.dragButton())
        return;
    if (event->button() == Qt::LeftButton)
        d->pointer(event->position(), false, event->globalPosition().toPoint());
    const bool click = d->input.releaseDrag();
    if (click && event->button() == Qt::RightButton && m_contextMenu)
        showContextMenu(event->globalPosition().toPoint());
    else if (click && event->button() == Qt::LeftButton && d->overlays.badgeAt(event->position().toPoint()))
        showConsole();
    update();
}

void TCortona::wheelEvent(QWheelEvent *event)
{
    NavigationInput::wheel(d->nav, d->navType, float(event->angleDelta().y()) / 120.0f, d->travelSpeed(m_travelSpeed, false));
    event->accept();
    update();
}

namespace {
// A key in the terms of the X3D key device sensors.
runtime::KeyInput keyInput(const QKeyEvent &e, bool press)
{
    runtime::KeyInput k;
    k.press = press;
    k.repeat = e.isAutoRepeat();
    const int key = e.key();
    if (key >= Qt::Key_F1 && key <= Qt::Key_F12) k.actionKey = key - Qt::Key_F1 + 1;
    else switch (key) {
    case Qt::Key_Home: k.actionKey = 13; break;
    case Qt::Key_End: k.actionKey = 14; break;
    case Qt::Key_PageUp: k.actionKey = 15; break;
    case Qt::Key_PageDown: k.actionKey = 16; break;
    case Qt::Key_Up: k.actionKey = 17; break;
    case Qt::Key_Down: k.actionKey = 18; break;
    case Qt::Key_Left: k.actionKey = 19; break;
    case Qt::Key_Right: k.actionKey = 20; break;
    case Qt::Key_Shift: k.modifier = runtime::KeyInput::Modifier::Shift; break;
    case Qt::Key_Control: k.modifier = runtime::KeyInput::Modifier::Control; break;
    case Qt::Key_Alt: k.modifier = runtime::KeyInput::Modifier::Alt; break;
    default: k.text = e.text().toStdString(); break;
    }
    return k;
}
} // namespace

bool TCortona::Private::worldKey(const QKeyEvent &event, bool press)
{
    // Keys the user types go to the world while it has an enabled KeySensor or StringSensor;
    // the viewer's own navigation keys work again once none is enabled. The context menu's
    // commands (synthetic events) always navigate.
    if (!runtime || !event.spontaneous() || !runtime->wantsKeys() || (!press && event.isAutoRepeat()))
        return false;
    if (!q->m_freeze && runtime->nextWakeTime() > runtime->now())
        runtime->advance(worldClock.now());
    const bool taken = runtime->key(keyInput(event, press));
    q->update();
    return taken;
}

void TCortona::keyPressEvent(QKeyEvent *event)
{
    if (d->worldKey(*event, true)) {
        event->accept();
        return;
    }
    const auto step = [&](int by) {
        const std::vector<int> list = d->listedViewpoints(m_showHiddenViewpoints);
        if (list.empty())
            return;
        const auto it = std::find(list.begin(), list.end(), d->bound);
        const int at = it == list.end() ? (by > 0 ? -1 : 0) : int(it - list.begin());
        const int n = int(list.size());
        d->bindViewpoint(list[std::size_t(((at + by) % n + n) % n)], m_viewpointTransitionMode);
        update();
    };
    switch (event->key()) {
    case Qt::Key_PageDown: step(1); return;
    case Qt::Key_PageUp: step(-1); return;
    case Qt::Key_Home:
        d->nav.setCenter(d->nav.worldBounds().empty() ? d->nav.center() : toQt(d->nav.worldBounds().center()));
        d->goTo(d->nav.fitted(d->nav.worldBounds(), d->aspect()), m_viewpointTransitionMode);
        update();
        return;
    case Qt::Key_Plus:
    case Qt::Key_Minus: {
        const float factor = float(std::max(m_travelSpeed, 2));
        d->speedScale = event->key() == Qt::Key_Plus ? d->speedScale * factor : d->speedScale / factor;
        return;
    }
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (!event->isAutoRepeat()) {
            d->input.hold(event->key());
            d->nav.cancelTransition();
            d->lastMotion = d->seconds();
            update();
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TCortona::keyReleaseEvent(QKeyEvent *event)
{
    // A navigation key held before a sensor was enabled still stops when let go.
    if (!event->isAutoRepeat() && d->input.release(event->key()))
        return;
    if (d->worldKey(*event, false)) {
        event->accept();
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void TCortona::leaveEvent(QEvent *event)
{
    if (d->runtime && d->pointerTargets)
        d->runtime->pointerLeft();
    QWidget::leaveEvent(event);
}

void TCortona::focusOutEvent(QFocusEvent *event)
{
    d->input.releaseAll();
    QWidget::focusOutEvent(event);
}

void TCortona::showConsole()
{
    if (!d->console) {
        d->console = new ConsolePanel(this);
        connect(d->console, &ConsolePanel::cleared, this, [this] {
            d->messages.clear();
            d->problemsShown.clear();
            d->errors = d->warnings = 0; // the badge goes with them
            update();
        });
        d->console->setWorld(m_scene);
        d->console->add(d->messages);
    }
    d->console->show();
    d->console->raise();
    d->console->activateWindow();
}

void TCortona::showContextMenu(const QPoint &at)
{
    QMenu menu(this);
    const auto send = [this](int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        keyPressEvent(&press);
    };

    QMenu *viewpoints = menu.addMenu(tr("Viewpoints"));
    const std::vector<int> listed = d->listedViewpoints(m_showHiddenViewpoints);
    viewpoints->setEnabled(!listed.empty());
    addViewpointActions(*viewpoints, d->viewpoints, d->viewpointGroups, listed, d->bound, [this](int i) {
        d->bindViewpoint(i, m_viewpointTransitionMode);
        update();
    });
    viewpoints->addSeparator();
    connect(viewpoints->addAction(tr("Next\tPage Down")), &QAction::triggered, this, [send] { send(Qt::Key_PageDown); });
    connect(viewpoints->addAction(tr("Previous\tPage Up")), &QAction::triggered, this, [send] { send(Qt::Key_PageUp); });

    menu.addSeparator();
    auto *types = new QActionGroup(&menu);
    for (const auto &[type, label] : {std::pair{NavType::Examine, tr("Examine")}, std::pair{NavType::Walk, tr("Walk")},
                                      std::pair{NavType::Fly, tr("Fly")}}) {
        QAction *a = menu.addAction(label);
        a->setCheckable(true);
        a->setChecked(d->navType == type);
        a->setEnabled(!d->allowedTypes ||
                      std::find(d->allowedTypes->begin(), d->allowedTypes->end(), type) != d->allowedTypes->end());
        types->addAction(a);
        connect(a, &QAction::triggered, this, [this, type = type] { d->navType = type; });
    }

    menu.addSeparator();
    QAction *headlight = menu.addAction(tr("Headlight"));
    headlight->setCheckable(true);
    const render::PreparedScene *p = d->shown ? d->shown->prepared.get() : nullptr;
    const bool worldHeadlight = p && p->navigationInfo ? p->navigationInfo->headlight : m_headLight;
    headlight->setChecked(d->headlightOverride.value_or(worldHeadlight));
    connect(headlight, &QAction::toggled, this, [this](bool on) {
        d->headlightOverride = on;
        update();
    });
    connect(menu.addAction(tr("Fit\tHome")), &QAction::triggered, this, [send] { send(Qt::Key_Home); });
    connect(menu.addAction(tr("Straighten")), &QAction::triggered, this, [this] {
        d->goTo(d->nav.straightened(d->navType == NavType::Examine), m_viewpointTransitionMode);
        update();
    });
    menu.addSeparator();
    QAction *save = menu.addAction(tr("Save picture…"));
    save->setObjectName(QStringLiteral("savePicture"));
    save->setEnabled(d->shown && d->glReady);
    connect(save, &QAction::triggered, this, [this] { savePictureDialog(); });
    QAction *mute = menu.addAction(tr("Mute sound"));
    mute->setCheckable(true);
    mute->setChecked(m_muteSound != 0);
    connect(mute, &QAction::toggled, this, [this](bool on) { setMuteSound(on ? 1 : 0); });
    connect(menu.addAction(tr("Console")), &QAction::triggered, this, [this] { showConsole(); });
    menu.exec(at);
}

QImage TCortona::picture(QSize size)
{
    if (!d->shown || size.isEmpty())
        return {};
    d->startGl();
    if (!d->glReady || !d->makeCurrent())
        return {};
    if (d->uploadPending) // a world taken up but not drawn yet
        d->uploadShown();
    QImage image;
    {
        QOpenGLFramebufferObject fbo(size, QOpenGLFramebufferObject::CombinedDepthStencil);
        if (fbo.isValid() && fbo.bind()) {
            render::Camera camera = d->camera();
            render::RenderOptions options = d->renderOptions();
            options.antialiasing = std::max(options.antialiasing, 4);
            d->renderer.render(camera, size, options);
            image = fbo.toImage().convertToFormat(QImage::Format_RGB32);
            fbo.release();
        }
    }
    d->doneCurrent();
    return image;
}

bool TCortona::savePicture(const QString &path, QSize size, QString *error)
{
    const QImage image = picture(size);
    if (image.isNull()) {
        if (error)
            *error = tr("There is no picture to save: no world is shown or OpenGL failed.");
        return false;
    }
    if (!image.save(path, "PNG")) {
        if (error)
            *error = tr("Cannot write %1.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    return true;
}

void TCortona::savePictureDialog()
{
    const QSize view = size() * devicePixelRatio();
    QStringList choices;
    const int factors[] = {1, 2, 4};
    for (const int f : factors)
        choices << (f == 1 ? tr("%1 × %2 (the view)") : tr("%1 × %2")).arg(view.width() * f).arg(view.height() * f);
    bool ok = false;
    const QString choice = QInputDialog::getItem(this, tr("Save picture"), tr("Size:"), choices, 0, false, &ok);
    if (!ok)
        return;
    const QSize picked = view * factors[std::max<qsizetype>(0, choices.indexOf(choice))];

    const QUrl url = QUrl::fromUserInput(m_scene);
    const QFileInfo world(url.isLocalFile() ? url.toLocalFile() : url.path());
    const QString folder = url.isLocalFile() ? world.absolutePath() : QDir::homePath();
    const QString name = (world.completeBaseName().isEmpty() ? QStringLiteral("picture") : world.completeBaseName()) +
                         QStringLiteral(".png");
    QString path = QFileDialog::getSaveFileName(this, tr("Save picture"), QDir(folder).filePath(name),
                                                tr("PNG images (*.png)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".png");
    QString error;
    if (!savePicture(path, picked, &error))
        QMessageBox::warning(this, tr("Save picture"), error);
}
