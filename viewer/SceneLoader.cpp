// Before any Qt header: Runtime has a member named like Qt's emit keyword.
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

#include "render/ScenePreparer.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

namespace vistaro::viewer {

namespace {

ConsoleEntry toEntry(const vrml::Diagnostic &d)
{
    QString where = QFileInfo(QString::fromStdString(d.file)).fileName();
    if (d.line > 0)
        where += QStringLiteral(":%1:%2").arg(d.line).arg(d.column);
    ConsoleEntry e;
    e.kind = d.isError() ? ConsoleEntry::Kind::Error : ConsoleEntry::Kind::Warning;
    e.text = where.isEmpty() ? QString::fromStdString(d.message)
                             : where + QStringLiteral(": ") + QString::fromStdString(d.message);
    return e;
}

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
// in twice), else read in slices so the progress bar moves and a cancel is heard.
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
            if (const uchar *mapped = m_file.map(0, size)) {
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
    // Transforms the runtime may move: targets of ROUTEs (directly or through a PROTO
    // interface) and nodes a Script can reach for directOutput. The renderer gives them
    // frames of their own so that a change costs a matrix, not a re-upload.
    std::unordered_set<const vrml::Node *> animated;

    void addTarget(const vrml::NodePtr &node)
    {
        if (!node)
            return;
        if (const vrml::ProtoInstance *instance = node->protoInstance())
            for (const vrml::IsMapping &m : instance->is)
                if (m.inner && m.inner->is(vrml::NodeKind::Transform))
                    animated.insert(m.inner.get());
        const vrml::Node *concrete = node->concrete();
        if (concrete && concrete->is(vrml::NodeKind::Transform))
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
                  runtime::BrowserHost *browser, const runtime::Runtime *replacing)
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
    prepare.animated = [&world](const vrml::Node &transform) { return world.animated.count(&transform) > 0; };
    result.prepared = render::prepareScene(*scene, prepare);
    result.buildMs = clock.elapsed();
    if (cancelled(cancel))
        return;
    if (!result.prepared)
        result.prepared = std::make_shared<render::PreparedScene>(); // nothing drawable: still the world
    for (const render::Diagnostic &d : result.prepared->diagnostics)
        result.messages << ConsoleEntry{d.level == render::Diagnostic::Level::Error     ? ConsoleEntry::Kind::Error
                                        : d.level == render::Diagnostic::Level::Warning ? ConsoleEntry::Kind::Warning
                                                                                        : ConsoleEntry::Kind::Info,
                                        d.message};
    const std::vector<vrml::NodePtr> nodes = scene->bindables(vrml::NodeKind::Viewpoint, true);
    for (const render::Viewpoint &vp : result.prepared->viewpoints) {
        const auto it = std::find_if(nodes.begin(), nodes.end(),
                                     [&](const vrml::NodePtr &n) { return n.get() == vp.source; });
        result.viewpointNodes.push_back(it != nodes.end() ? *it : nullptr);
    }
    runtime::Runtime::Options options;
    options.browser = browser;
    options.replacing = replacing;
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
    std::shared_ptr<vrml::Scene> scene = vrml::readString(text, target, options);
    local.reset();
    std::string().swap(remote);
    result->parseMs = clock.restart();
    for (const vrml::Diagnostic &d : scene->diagnostics)
        result->messages << toEntry(d);
    if (cancelled(cancel) || !scene->ok)
        return result;
    prepareWorld(*result, scene, &fetcher, cancel, progress, browser);
    trace(QStringLiteral("load %1: fetch %2 ms, parse %3 ms, build %4 ms")
              .arg(url)
              .arg(result->fetchMs)
              .arg(result->parseMs)
              .arg(result->buildMs));
    return result;
}

void SceneLoader::retire(std::function<void()> drop) { retiring().start(std::move(drop)); }

SceneLoader::SceneLoader(QObject *parent)
    : QObject(parent), m_network(std::make_shared<NetworkThread>()), m_progress(std::make_shared<LoadProgress>())
{
}

SceneLoader::~SceneLoader() { cancel(); }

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
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    m_progress = std::make_shared<LoadProgress>();
    m_busy = true;
    QPointer<SceneLoader> self(this);
    if (url.trimmed().isEmpty()) {
        auto result = std::make_shared<LoadResult>();
        result->generation = generation;
        result->success = true;
        QMetaObject::invokeMethod(this, [self, result] {
            if (self)
                self->finished(result);
        }, Qt::QueuedConnection);
        return generation;
    }
    QThreadPool::globalInstance()->start(
        [self, generation, url, network = m_network, cancel = m_cancel, progress = m_progress, browser = browser] {
            std::shared_ptr<LoadResult> result = loadWorld(url, network, cancel, *progress, browser);
            result->generation = generation;
            if (cancel->load())
                return;
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, result] {
                if (self)
                    self->finished(result);
            }, Qt::QueuedConnection);
        });
    return generation;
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
