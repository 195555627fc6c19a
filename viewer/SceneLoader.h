#pragma once
// Loads worlds off the GUI thread: read (file or http), then the renderer's CPU
// prepare step. A new load cancels the one under way; only the newest reports.
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "ConsolePanel.h"

namespace vistaro::vrml {
class Fetcher;
class Node;
class Scene;
}
namespace vistaro::render {
struct PreparedScene;
}
namespace vistaro::runtime {
class BrowserHost;
class Runtime;
}

namespace vistaro::viewer {

class NetworkThread;

// Written by the loader thread, read by the GUI for the progress bar.
struct LoadProgress {
    enum Phase { Reading, Building, Done };
    std::atomic<int> phase{Reading};
    std::atomic<qint64> bytesRead{0};
    std::atomic<qint64> bytesTotal{-1}; // -1: unknown
    std::atomic<int> inlines{0};
    std::atomic<int> buildPercent{0};

    void setStage(const QString &stage)
    {
        std::lock_guard lock(m_mutex);
        m_stage = stage;
    }
    QString stage() const
    {
        std::lock_guard lock(m_mutex);
        return m_stage;
    }

private:
    mutable std::mutex m_mutex;
    QString m_stage;
};

struct LoadResult {
    quint64 generation = 0;
    QString url;
    bool success = false;  // false only when nothing could be read
    std::shared_ptr<vrml::Scene> scene;
    std::shared_ptr<render::PreparedScene> prepared;
    // Built with the rest (indexing a large world takes a while), not yet started:
    // start() and everything after on the GUI thread.
    std::shared_ptr<runtime::Runtime> runtime;
    std::vector<std::shared_ptr<vrml::Node>> viewpointNodes; // parallel to prepared->viewpoints
    // What this world took nodes from (Browser.replaceWorld: the old scene and runtime):
    // a Scene clears its nodes' references when it goes, so they must outlive this one.
    std::vector<std::shared_ptr<const void>> keepAlive;
    QList<ConsoleEntry> messages;
    bool pointerTargets = false; // pointing-device sensors or Anchors anywhere in the world
    // Transforms and Switches the runtime may change (they get frames of their own); more
    // join when they change after all, for the next prepare.
    std::unordered_set<const vrml::Node *> changing;
    qint64 fetchMs = 0, parseMs = 0, buildMs = 0;
};

class SceneLoader : public QObject {
    Q_OBJECT
public:
    explicit SceneLoader(QObject *parent = nullptr);
    ~SceneLoader() override;

    // Starts loading url (a path, file: or http(s): URL); an empty url finishes at
    // once with an empty, successful result.
    quint64 load(const QString &url);
    void cancel();
    bool busy() const { return m_busy; }
    quint64 generation() const { return m_generation; }
    std::shared_ptr<const LoadProgress> progress() const { return m_progress; }
    // The widget's http(s) thread (media fetches share it).
    const std::shared_ptr<NetworkThread> &network() const { return m_network; }

    // Given to each load's runtime for scripts and Anchors.
    runtime::BrowserHost *browser = nullptr;

    // Called on this object's thread with the newest load's result.
    std::function<void(std::shared_ptr<LoadResult>)> onLoaded;

    // Begins loading a local world before any viewer exists (the program's first
    // argument, while the window is still being built); the first load() of the same
    // url takes it over, any other load() cancels it. Call it once, on the GUI thread,
    // with a QCoreApplication in place.
    static void startEarly(const QString &url);
    // The finished result of the newest load now, when it is ready but its notice has
    // not arrived yet (the thread was busy): delivered through onLoaded; false if none.
    bool takeFinished();
    // Blocks up to bound for the newest load to finish; its notice still arrives through
    // the event loop, ahead of the window's pending repaint (a low-priority event). True
    // when it has finished.
    bool waitFinished(std::chrono::milliseconds bound);

    // Runs drop, which lets the last references to a world go, on a thread of its own.
    // Loads wait for it before they read: freeing into the allocator arenas a reader
    // allocates from slows both down (a 150 000-shape world read 2-4 times slower).
    static void retire(std::function<void()> drop);

private:
    void finished(std::shared_ptr<LoadResult> result);
    // The worker's result, kept until the GUI thread takes it (queued notice or takeFinished).
    struct Slot {
        std::mutex mutex;
        std::condition_variable filled;
        std::shared_ptr<LoadResult> result;
    };
    std::shared_ptr<Slot> m_slot;

    std::shared_ptr<NetworkThread> m_network;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    std::shared_ptr<LoadProgress> m_progress;
    quint64 m_generation = 0;
    bool m_busy = false;
};

// The CPU half after reading: fills result's scene, prepared scene, runtime and messages.
// replacing: Browser.replaceWorld's old runtime, whose nodes the scene holds. network: what
// the runtime reads Inline content asked for while the world runs over (nullptr: local files).
void prepareWorld(LoadResult &result, const std::shared_ptr<vrml::Scene> &scene, vrml::Fetcher *fetcher,
                  const std::shared_ptr<const std::atomic<bool>> &cancel, LoadProgress &progress,
                  runtime::BrowserHost *browser, const runtime::Runtime *replacing = nullptr,
                  const std::shared_ptr<NetworkThread> &network = nullptr);
// Pointing-device sensors or Anchors anywhere in the world (its Inlines too): only then is
// picking under the pointer worth its cost.
bool hasPointerTargets(const vrml::Scene &scene);

// The blocking body of one load, usable without threads.
std::shared_ptr<LoadResult> loadWorld(const QString &url, const std::shared_ptr<NetworkThread> &network,
                                      const std::shared_ptr<const std::atomic<bool>> &cancel,
                                      LoadProgress &progress, runtime::BrowserHost *browser = nullptr);

} // namespace vistaro::viewer
