// Before any Qt header: Runtime has a member named like Qt's emit keyword.
#include "runtime/Browser.h"
#include "runtime/Runtime.h"

#include "SceneLoader.h"

#include "NetworkFetcher.h"
#include "ViewerTrace.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>

#include <unistd.h>

#include <unordered_set>
#include <utility>

#include "render/ScenePreparer.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

namespace vistaro::viewer {

namespace {

ConsoleEntry error(const QString &text) { return {ConsoleEntry::Kind::Error, text}; }

bool cancelled(const std::shared_ptr<const std::atomic<bool>> &cancel) { return cancel && cancel->load(); }

QThreadPool &retiring()
{
    static QThreadPool *pool = [] {
        auto *p = new QThreadPool; // lives to the end: worlds may still be going at exit
        p->setMaxThreadCount(1);
        return p;
    }();
    return *pool;
}

// A local world's bytes: mapped when the file allows it (no copy, nothing to fault
// in twice), else read in slices so the progress bar moves and a cancel is heard. Either
// way the reader may write to them.
class LocalFile {
public:
    bool open(const QString &path, QString &why, const std::shared_ptr<const std::atomic<bool>> &cancel,
              LoadProgress &progress)
    {
        // Regular files only, opened without waiting: a FIFO would hold this thread for ever.
        std::string reason;
        std::size_t bytes = 0;
        const int fd = vrml::openRegularFile(path.toStdString(), reason, &bytes);
        if (fd < 0 || bytes > vrml::ReadLimits{}.maxFileBytes) {
            if (fd >= 0)
                ::close(fd);
            why = fd < 0 ? QString::fromStdString(reason)
                         : QStringLiteral("cannot read %1: larger than the limit of %2")
                               .arg(path, QString::fromStdString(vrml::megabytes(vrml::ReadLimits{}.maxFileBytes)));
            return false;
        }
        if (!m_file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            why = QStringLiteral("cannot open %1: %2").arg(path, m_file.errorString());
            return false;
        }
        const qint64 size = m_file.size();
        progress.bytesTotal = size;
        if (size > 0) {
            // Private: the XML reader writes where it parses; the file stays as it is.
            if (const uchar *mapped = m_file.map(0, size, QFileDevice::MapPrivateOption)) {
                m_text = std::string_view(reinterpret_cast<const char *>(mapped), std::size_t(size));
                progress.bytesRead = size;
                return true;
            }
        }
        // Uninitialised on purpose: zero-filling 64 MB first costs as much as reading it.
        m_copy.reset(new char[std::size_t(std::max<qint64>(size, 1))]);
        constexpr qint64 slice = 8 << 20;
        qint64 done = 0;
        while (done < size) {
            if (cancelled(cancel))
                return false;
            const qint64 n = m_file.read(m_copy.get() + done, std::min(slice, size - done));
            if (n <= 0) {
                why = QStringLiteral("cannot read %1: %2").arg(path, m_file.errorString());
                return false;
            }
            done += n;
            progress.bytesRead = done;
        }
        m_text = std::string_view(m_copy.get(), std::size_t(done));
        return true;
    }
    std::string_view text() const { return m_text; }

private:
    QFile m_file;
    std::unique_ptr<char[]> m_copy;
    std::string_view m_text;
};

// What the loader learns from one walk over every node read (inlines included).
struct WorldScan {
    // Picking costs a BVH over every triangle: only worth it when something listens.
    bool pointerTargets = false;
    int inlines = 0;
    // Transforms the runtime may move and Switches it may turn: targets of ROUTEs (directly
    // or through a PROTO interface) and nodes a Script can reach for directOutput. The
    // renderer gives them frames of their own so that a change costs a matrix or a choice,
    // not a re-upload.
    std::unordered_set<const vrml::Node *> animated;

    static bool changesAtRunTime(const vrml::Node &n)
    {
        return n.is(vrml::NodeKind::Transform) || n.is(vrml::NodeKind::Switch);
    }

    void addTarget(const vrml::NodePtr &node)
    {
        if (!node)
            return;
        if (const vrml::ProtoInstance *instance = node->protoInstance())
            for (const vrml::IsMapping &m : instance->is)
                if (m.inner && changesAtRunTime(*m.inner))
                    animated.insert(m.inner.get());
        const vrml::Node *concrete = node->concrete();
        if (concrete && changesAtRunTime(*concrete))
            animated.insert(concrete);
    }

    void scan(const vrml::Scene &scene, int depth = 0)
    {
        if (depth > 32)
            return;
        for (const vrml::Route &r : scene.routes)
            addTarget(r.to);
        for (const vrml::NodePtr &n : scene.allNodes) {
            if (const vrml::ProtoInstance *instance = n->protoInstance())
                for (const vrml::Route &r : instance->routes)
                    addTarget(r.to);
            switch (n->kind()) {
            case vrml::NodeKind::Anchor:
            case vrml::NodeKind::TouchSensor:
            case vrml::NodeKind::PlaneSensor:
            case vrml::NodeKind::SphereSensor:
            case vrml::NodeKind::CylinderSensor:
                pointerTargets = true;
                break;
            case vrml::NodeKind::Script:
                for (std::size_t f = 0; f < n->fieldCount(); ++f) {
                    const vrml::FieldValue &v = n->get(vrml::FieldIndex(f));
                    if (const auto *one = std::get_if<vrml::NodePtr>(&v))
                        addTarget(*one);
                    else if (const auto *many = std::get_if<std::vector<vrml::NodePtr>>(&v))
                        for (const vrml::NodePtr &m : *many)
                            addTarget(m);
                }
                break;
            case vrml::NodeKind::Inline:
                if (n->inlineScene()) {
                    ++inlines;
                    scan(*n->inlineScene(), depth + 1);
                }
                break;
            default:
                break;
            }
        }
    }
};

} // namespace

void prepareWorld(LoadResult &result, const std::shared_ptr<vrml::Scene> &scene, vrml::Fetcher *fetcher,
                  const std::shared_ptr<const std::atomic<bool>> &cancel, LoadProgress &progress,
                  runtime::BrowserHost *browser, const runtime::Runtime *replacing,
                  const std::shared_ptr<NetworkThread> &network)
{
    QElapsedTimer clock;
    clock.start();
    WorldScan world;
    world.scan(*scene);
    progress.inlines = world.inlines;
    result.scene = scene;
    result.success = true;
    result.pointerTargets = world.pointerTargets;

    progress.phase = LoadProgress::Building;
    render::PrepareOptions prepare;
    prepare.cancel = cancel.get();
    prepare.fetcher = fetcher;
    prepare.progress = [&progress](int percent, const QString &stage) {
        progress.buildPercent = percent;
        progress.setStage(stage);
    };
    result.changing = std::move(world.animated);
    prepare.animated = [&result](const vrml::Node &node) { return result.changing.count(&node) > 0; };
    result.prepared = render::prepareScene(*scene, prepare);
    result.buildMs = clock.elapsed();
    if (cancelled(cancel))
        return;
    if (!result.prepared)
        result.prepared = std::make_shared<render::PreparedScene>(); // nothing drawable: still the world
    for (const vrml::Diagnostic &d : result.prepared->diagnostics)
        result.messages << toConsoleEntry(d);
    const std::vector<vrml::NodePtr> nodes = scene->bindables(vrml::NodeKind::Viewpoint, true);
    for (const render::Viewpoint &vp : result.prepared->viewpoints) {
        const auto it = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const vrml::NodePtr &n) { return n.get() == vp.source; });
        result.viewpointNodes.push_back(it != nodes.end() ? *it : nullptr);
    }
    runtime::Runtime::Options options;
    options.browser = browser;
    options.replacing = replacing;
    if (network)
        options.contentFetcher = [network](std::shared_ptr<const std::atomic<bool>> stop) {
            return std::make_shared<LoadFetcher>(network, std::move(stop));
        };
    result.runtime = std::make_shared<runtime::Runtime>(scene, options);
    for (const render::Texture &t : result.prepared->textures) // what LoadSensors watch
        if (t.source)
            result.runtime->setContentLoaded(*static_cast<const vrml::Node *>(t.source), t.image && t.image->valid());
    result.buildMs = clock.elapsed();
    progress.phase = LoadProgress::Done;
}

std::shared_ptr<LoadResult> loadWorld(const QString &url, const std::shared_ptr<NetworkThread> &network,
                                      const std::shared_ptr<const std::atomic<bool>> &cancel,
                                      LoadProgress &progress, runtime::BrowserHost *browser)
{
    auto result = std::make_shared<LoadResult>();
    result->url = url;
    QElapsedTimer clock;
    clock.start();

    const std::string target = url.toStdString();
    std::string path, remote;
    std::string_view text;
    auto local = std::make_unique<LocalFile>();
    QString why;
    LoadFetcher fetcher(network, cancel);
    bool fetched;
    if (vrml::localPath(target, path)) {
        fetched = local->open(QString::fromStdString(path), why, cancel, progress);
        text = local->text();
    } else {
        std::string err;
        fetched = fetcher.fetch(target, remote, err);
        why = QString::fromStdString(err);
        progress.bytesRead = qint64(remote.size());
        text = remote;
    }
    result->fetchMs = clock.restart();
    if (cancelled(cancel))
        return result;
    if (!fetched) {
        result->messages << error(why);
        return result;
    }

    retiring().waitForDone();
    vrml::ReadOptions options;
    options.fetcher = &fetcher;
    options.cancel = cancel.get(); // a new world or closing stops this read
    options.writableText = true; // the private mapping, the read copy or the fetched bytes: ours
    std::shared_ptr<vrml::Scene> scene = vrml::readString(text, target, options);
    local.reset();
    std::string().swap(remote);
    result->parseMs = clock.restart();
    for (const vrml::Diagnostic &d : scene->diagnostics)
        result->messages << toConsoleEntry(d);
    if (cancelled(cancel) || !scene->ok)
        return result;
    prepareWorld(*result, scene, &fetcher, cancel, progress, browser, nullptr, network);
    trace(QStringLiteral("load %1: fetch %2 ms, parse %3 ms, build %4 ms")
              .arg(url)
              .arg(result->fetchMs)
              .arg(result->parseMs)
              .arg(result->buildMs));
    return result;
}

bool hasPointerTargets(const vrml::Scene &scene)
{
    WorldScan world;
    world.scan(scene);
    return world.pointerTargets;
}

void SceneLoader::retire(std::function<void()> drop) { retiring().start(std::move(drop)); }

namespace {

// The viewer's BrowserHost for a world loaded before the viewer existed: its runtime
// is built with this one, which passes on to the viewer's once that takes the load over.
class LateBrowser final : public runtime::BrowserHost {
public:
    std::atomic<runtime::BrowserHost *> target{nullptr};
    void print(const std::string &line) override
    {
        if (auto *t = target.load())
            t->print(line);
    }
    void error(const std::string &line) override
    {
        if (auto *t = target.load())
            t->error(line);
    }
    double currentSpeed() override { return target ? target.load()->currentSpeed() : 0.0; }
    double currentFrameRate() override { return target ? target.load()->currentFrameRate() : 0.0; }
    std::string worldUrl() override { return target ? target.load()->worldUrl() : std::string(); }
    void replaceWorld(const std::vector<vrml::NodePtr> &nodes) override
    {
        if (auto *t = target.load())
            t->replaceWorld(nodes);
    }
    void loadUrl(const std::vector<std::string> &url, const std::vector<std::string> &parameter) override
    {
        if (auto *t = target.load())
            t->loadUrl(url, parameter);
    }
    void setDescription(const std::string &text) override
    {
        if (auto *t = target.load())
            t->setDescription(text);
    }
    void report(vrml::Diagnostic d) override
    {
        if (auto *t = target.load())
            t->report(std::move(d));
    }
};

LateBrowser &lateBrowser()
{
    static auto *browser = new LateBrowser; // runtimes keep its address to their end
    return *browser;
}

struct EarlyLoad {
    QString url;
    std::shared_ptr<NetworkThread> network = std::make_shared<NetworkThread>();
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<LoadProgress> progress = std::make_shared<LoadProgress>();
    std::mutex mutex;
    bool done = false;
    std::shared_ptr<LoadResult> result;
    std::function<void(std::shared_ptr<LoadResult>)> deliver; // set by the load that took it over
};

std::shared_ptr<EarlyLoad> &earlyLoad()
{
    static std::shared_ptr<EarlyLoad> early;
    return early;
}

} // namespace

void SceneLoader::startEarly(const QString &url)
{
    std::string path;
    if (url.trimmed().isEmpty() || earlyLoad() || !vrml::localPath(url.toStdString(), path))
        return;
    auto early = std::make_shared<EarlyLoad>();
    early->url = url;
    earlyLoad() = early;
    QThreadPool::globalInstance()->start([early] {
        std::shared_ptr<LoadResult> result = loadWorld(early->url, early->network, early->cancel, *early->progress,
                                                       &lateBrowser());
        std::lock_guard lock(early->mutex);
        if (early->deliver)
            early->deliver(std::move(result));
        else {
            early->result = std::move(result);
            early->done = true;
        }
    });
}

SceneLoader::SceneLoader(QObject *parent) : QObject(parent), m_progress(std::make_shared<LoadProgress>()) {}

SceneLoader::~SceneLoader()
{
    cancel();
    if (lateBrowser().target == browser)
        lateBrowser().target = nullptr;
}

void SceneLoader::cancel()
{
    if (m_cancel)
        *m_cancel = true;
    m_busy = false;
}

quint64 SceneLoader::load(const QString &url)
{
    cancel();
    const quint64 generation = ++m_generation;
    m_busy = true;
    auto slot = std::make_shared<Slot>();
    m_slot = slot;
    QPointer<SceneLoader> self(this);
    // From any thread: the result waits in the slot; the notice takes it unless
    // takeFinished() did first.
    const auto finish = [self, slot, generation](std::shared_ptr<LoadResult> result) {
        result->generation = generation;
        {
            std::lock_guard lock(slot->mutex);
            slot->result = std::move(result);
        }
        slot->filled.notify_all();
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, slot] {
            if (!self)
                return;
            std::shared_ptr<LoadResult> taken;
            {
                std::lock_guard lock(slot->mutex);
                taken = std::move(slot->result);
            }
            if (taken)
                self->finished(std::move(taken));
        }, Qt::QueuedConnection);
    };
    if (std::shared_ptr<EarlyLoad> early = std::exchange(earlyLoad(), nullptr)) {
        if (early->url == url) {
            m_cancel = early->cancel;
            m_progress = early->progress;
            m_network = early->network;
            lateBrowser().target = browser;
            std::lock_guard lock(early->mutex);
            if (early->done)
                finish(std::move(early->result));
            else
                early->deliver = [finish](std::shared_ptr<LoadResult> result) { finish(std::move(result)); };
            return generation;
        }
        *early->cancel = true;
    }
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_progress = std::make_shared<LoadProgress>();
    if (url.trimmed().isEmpty()) {
        auto empty = std::make_shared<LoadResult>();
        empty->success = true;
        finish(std::move(empty));
        return generation;
    }
    if (!m_network)
        m_network = std::make_shared<NetworkThread>();
    QThreadPool::globalInstance()->start(
        [finish, url, network = m_network, cancel = m_cancel, progress = m_progress, browser = browser] {
            std::shared_ptr<LoadResult> result = loadWorld(url, network, cancel, *progress, browser);
            if (!cancel->load())
                finish(std::move(result));
        });
    return generation;
}

bool SceneLoader::waitFinished(std::chrono::milliseconds bound)
{
    if (!m_slot)
        return false;
    std::unique_lock lock(m_slot->mutex);
    return m_slot->filled.wait_for(lock, bound, [this] { return m_slot->result != nullptr; });
}

bool SceneLoader::takeFinished()
{
    if (!m_slot)
        return false;
    std::shared_ptr<LoadResult> taken;
    {
        std::lock_guard lock(m_slot->mutex);
        taken = std::move(m_slot->result);
    }
    if (!taken)
        return false;
    finished(std::move(taken));
    return true;
}

void SceneLoader::finished(std::shared_ptr<LoadResult> result)
{
    if (result->generation != m_generation)
        return; // superseded
    m_busy = false;
    if (onLoaded)
        onLoaded(std::move(result));
}

} // namespace vistaro::viewer
