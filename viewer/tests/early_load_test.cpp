// A load begun before the viewer exists is taken over by the first load of the same
// world (and cancelled by any other); a finished load can be taken before its notice
// arrives, and is delivered once either way; a wait for it leaves it to the notice.
#include "runtime/Browser.h"
#include "runtime/Runtime.h"

#include "SceneLoader.h"
#include "TempWorlds.h"
#include "render/PreparedScene.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace vistaro::viewer;

namespace {

class Recorder final : public vistaro::runtime::BrowserHost {
public:
    void print(const std::string &line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

struct Deliveries {
    std::vector<std::shared_ptr<LoadResult>> results;
    void attach(SceneLoader &loader)
    {
        loader.onLoaded = [this](std::shared_ptr<LoadResult> r) { results.push_back(std::move(r)); };
    }
};

// Runs the event loop until pred holds or `limit` ms pass, then 100 ms more for late duplicates.
template <class Pred> void spin(Pred pred, qint64 limit = 10000)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred() && clock.elapsed() < limit)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const qint64 until = clock.elapsed() + 100;
    while (clock.elapsed() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

const QByteArray Printing = "#VRML V2.0 utf8\nShape { geometry Box {} }\n"
                            "Script { url \"javascript: function initialize() { print('early world runs'); }\" }\n";

} // namespace

TEST(EarlyLoad, SameWorldIsTakenOverWithItsScriptsTalkingToTheViewer)
{
    const TempWorlds worlds;
    const QString world = worlds.write("early.wrl", Printing);
    for (const bool finishedFirst : {true, false}) {
        SCOPED_TRACE(finishedFirst ? "finished before the take-over" : "taken over while loading");
        worlds.write("early.wrl", Printing);
        SceneLoader::startEarly(world);
        if (finishedFirst) {
            QThread::msleep(500);
            // What the early load read is what shows: the file is not read again.
            worlds.write("early.wrl", Printing + "Shape { geometry Sphere {} }\n");
        }
        Recorder browser;
        SceneLoader loader;
        loader.browser = &browser;
        Deliveries got;
        got.attach(loader);
        const quint64 generation = loader.load(world);
        EXPECT_TRUE(loader.busy());
        spin([&] { return !got.results.empty(); });
        ASSERT_EQ(got.results.size(), 1u);
        const LoadResult &r = *got.results.front();
        EXPECT_EQ(r.generation, generation);
        EXPECT_EQ(r.url, world);
        ASSERT_TRUE(r.success);
        ASSERT_TRUE(r.prepared && r.runtime);
        EXPECT_EQ(r.prepared->items.size(), 1u);
        EXPECT_FALSE(loader.busy());
        r.runtime->start(0.0);
        EXPECT_EQ(browser.lines, std::vector<std::string>{"early world runs"});
    }
}

TEST(EarlyLoad, AnotherWorldCancelsItAndLaterLoadsStartAfresh)
{
    const TempWorlds worlds;
    const QString early = worlds.write("early.wrl", Printing);
    const QString other = worlds.write("other.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n");
    SceneLoader::startEarly(early);
    SceneLoader loader;
    Deliveries got;
    got.attach(loader);
    loader.load(other);
    spin([&] { return !got.results.empty(); });
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results.front()->url, other);

    // The early load is gone: the same world named now is an ordinary load.
    got.results.clear();
    loader.load(early);
    spin([&] { return !got.results.empty(); });
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results.front()->url, early);
    EXPECT_TRUE(got.results.front()->success);
}

TEST(EarlyLoad, OnlyLocalWorldsStartEarly)
{
    // An http world would need the viewer's network first; the shell's load does it.
    SceneLoader::startEarly(QStringLiteral("http://127.0.0.1:9/none.wrl"));
    const TempWorlds worlds;
    const QString world = worlds.write("w.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    SceneLoader::startEarly(world); // not refused because of the http one
    SceneLoader loader;
    Deliveries got;
    got.attach(loader);
    loader.load(world);
    spin([&] { return !got.results.empty(); });
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_TRUE(got.results.front()->success);
}

TEST(TakeFinished, DeliversAReadyLoadAtOnceAndItsNoticeAddsNothing)
{
    const TempWorlds worlds;
    const QString world = worlds.write("w.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    SceneLoader loader;
    Deliveries got;
    got.attach(loader);
    EXPECT_FALSE(loader.takeFinished()); // nothing loaded yet
    loader.load(world);
    // The GUI thread busy elsewhere: no events run, the result is asked for directly.
    QElapsedTimer clock;
    clock.start();
    bool taken = false;
    while (!(taken = loader.takeFinished()) && clock.elapsed() < 10000)
        QThread::msleep(2);
    ASSERT_TRUE(taken);
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_TRUE(got.results.front()->success);
    EXPECT_FALSE(loader.busy());
    EXPECT_FALSE(loader.takeFinished());
    spin([] { return false; }, 200); // the queued notice finds nothing left
    EXPECT_EQ(got.results.size(), 1u);

    // A result superseded by a newer load is not delivered, whichever way it is asked for.
    got.results.clear();
    loader.load(world);
    QThread::msleep(300);
    const quint64 newest = loader.load(world);
    spin([&] { return !got.results.empty(); });
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results.front()->generation, newest);
}

TEST(WaitFinished, ReturnsWhenTheNewestLoadIsReadyAndLeavesItToTheNotice)
{
    const TempWorlds worlds;
    const QString world = worlds.write("w.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    SceneLoader loader;
    Deliveries got;
    got.attach(loader);
    EXPECT_FALSE(loader.waitFinished(std::chrono::milliseconds(20))); // nothing loading
    const quint64 newest = loader.load(world);
    ASSERT_TRUE(loader.waitFinished(std::chrono::seconds(10)));
    EXPECT_TRUE(got.results.empty()); // never delivered from inside the wait
    spin([&] { return !got.results.empty(); });
    ASSERT_EQ(got.results.size(), 1u);
    EXPECT_EQ(got.results.front()->generation, newest);
    EXPECT_TRUE(got.results.front()->success);
}
