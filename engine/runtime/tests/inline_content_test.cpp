// An Inline's content changed while the world runs: X3D load set TRUE, a new url. The new
// content arrives on a later frame, takes part in events, picking and LoadSensors, and the
// old content's routes, sensors and scripts stop.
#include "World.h"
#include "vrml/tests/MapFetcher.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::boxMesh;
using vistaro::runtime::test::Console;

namespace {

// Serves http://h/ files to the reader threads; a file can be held back until released.
struct Server final : vrml::Fetcher {
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::string> files;
    // Filled by the reader threads; tests read it through askedSoFar(), which copies it under the
    // lock.
    std::vector<std::string> asked;
    // The one url whose reads block until release(); holdAll does the same for all of them.
    std::string held;
    bool holdAll = false;
    bool fetch(const std::string &url, std::string &data, std::string &error) override
    {
        std::unique_lock g(m);
        // Noted before the wait, so a read that is being held already counts as asked for.
        asked.push_back(url);
        // Waiting gives up the lock, so other reads and askedSoFar() can go on while this one is
        // held.
        cv.wait(g, [&] { return url != held && !holdAll; });
        auto it = files.find(url);
        if (it == files.end()) {
            error = "404";
            return false;
        }
        data = it->second;
        return true;
    }
    void release()
    {
        std::lock_guard g(m);
        held.clear();
        holdAll = false;
        // Several readers can be waiting at once, each for its own url, so all of them have to
        // look again.
        cv.notify_all();
    }
    std::vector<std::string> askedSoFar()
    {
        std::lock_guard g(m);
        return asked;
    }
};

// Put before X3D bodies here. A body that starts with '#' brings its own header instead.
const char *kHeader = "#X3D V3.3 utf8\nPROFILE Immersive\n";

// Content that runs: a looping clock moves the box, a sound plays; a script says when it goes.
std::string movingBox(const std::string &name, float size)
{
    // The name prefixes each DEF, so tests can tell one content's nodes from another's. The box
    // moves from z = 0 to 1 in each 1 s cycle. Only its width and height follow size: size 2
    // reaches from x = -1 to 1, size 6 from -3 to 3, which lets a pick tell them apart.
    return std::string(kHeader) + "DEF " + name + "_T TimeSensor { loop TRUE cycleInterval 1 }\n" +
           "DEF " + name + "_P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0 0 0 1 ] }\n" +
           "DEF " + name + "_X Transform { children [ DEF " + name + "_TS TouchSensor { }\n" +
           "  Shape { geometry Box { size " + std::to_string(size) + " " + std::to_string(size) + " 1 } } ] }\n" +
           "Sound { source DEF " + name + "_C AudioClip { url \"s.wav\" loop TRUE } }\n" +
           "DEF " + name + "_S Script { inputOnly SFTime touched\n" +
           "  url \"ecmascript: function touched(t) { print('" + name + " touched'); }\n" +
           "                function shutdown() { print('" + name + " shut down'); }\" }\n" +
           "ROUTE " + name + "_T.fraction_changed TO " + name + "_P.set_fraction\n" +
           "ROUTE " + name + "_P.value_changed TO " + name + "_X.set_translation\n" +
           "ROUTE " + name + "_TS.touchTime TO " + name + "_S.touched\n";
}

// A world with an Inline named I, served by a Server that already has a.x3dv and b.x3dv. The
// constructor reads the world, starts a Runtime on it and records the events; tests then send load
// or url events and call frame() to let the reads finish and the content arrive.
struct Live {
    std::shared_ptr<Server> server = std::make_shared<Server>();
    std::shared_ptr<vrml::Scene> scene;
    Console console;
    // The runtime keeps a pointer to console, so it is declared after it and destroyed before it.
    std::unique_ptr<Runtime> rt;
    std::vector<std::string> sensorEvents;
    std::vector<const vrml::Node *> senders; // every node that sent an event

    // body: an X3D world's, unless it has a header of its own.
    Live(const std::string &body, const std::string &url = "http://h/w.x3dv")
    {
        server->files["http://h/a.x3dv"] = movingBox("A", 2);
        server->files["http://h/b.x3dv"] = movingBox("B", 6);
        vrml::test::MapFetcher none; // the world's own read: nothing inlined is fetched here
        vrml::ReadOptions o;
        o.fetcher = &none;
        scene = vrml::readString(body.starts_with("#") ? body : kHeader + body, url, o);
        Runtime::Options ro;
        ro.meshBuilder = boxMesh;
        ro.browser = &console;
        // Each request gets the same server, so its list shows every read the runtime makes. The
        // lambda holds its own shared_ptr, which keeps the server alive while the runtime might
        // still ask.
        ro.contentFetcher = [server = server](std::shared_ptr<const std::atomic<bool>>) { return server; };
        rt = std::make_unique<Runtime>(scene, ro);
        rt->setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &v, double) {
            // Bare addresses, used for comparison only. A test that looks for an old node here
            // holds a NodePtr to it, so the address cannot be reused by a new node.
            senders.push_back(&n);
            if (!n.is(vrml::NodeKind::LoadSensor)) return;
            std::string value;
            // Made short for comparing: T or F for booleans, whole percents for progress, and a
            // plain "t" for times, whose exact value the tests leave open.
            if (auto *b = std::get_if<bool>(&v)) value = *b ? "T" : "F";
            else if (auto *x = std::get_if<float>(&v)) value = std::to_string(int(*x * 100)) + "%";
            else value = "t";
            sensorEvents.push_back(n.type().field(f).name + "=" + value);
        });
    }
    vrml::NodePtr inl() const { return scene->findDef("I"); }
    // One frame at t, after the reads asked for before it have finished.
    void frame(double t) { rt->simulate(t - 0.01, 0.01, 0.01); }
    // Returns the events since the last call and empties the list, so each check sees only what
    // its own step caused.
    std::string takeSensorEvents()
    {
        std::string all;
        for (const auto &e : sensorEvents) all += (all.empty() ? "" : " ") + e;
        sensorEvents.clear();
        return all;
    }
    // The DEF'd node of the content the Inline shows now.
    vrml::NodePtr content(const std::string &name) const
    {
        // Null both when the Inline shows nothing and when its content has no such name, so tests
        // use it to ask whether content is there.
        const auto &s = inl()->inlineScene();
        return s ? s->findDef(name) : nullptr;
    }
    bool picks(float x) // down the -z axis through (x, 0)
    {
        return rt->pick(Ray{{x, 0, 10}, {0, 0, -1}}).has_value();
    }
};

} // namespace

TEST(InlineContent, LoadTrueReadsWhatWasNeverRead)
{
    Live w("DEF I Inline { url \"a.x3dv\" load FALSE }\n"
           "DEF L LoadSensor { watchList USE I }\n");
    w.frame(100);
    // The sensor is active although nothing is being read: an Inline with load FALSE counts as not
    // yet loaded.
    EXPECT_EQ(w.takeSensorEvents(), "progress=0% isActive=T");
    EXPECT_TRUE(w.server->askedSoFar().empty()) << "load FALSE reads nothing";
    EXPECT_FALSE(w.picks(0));

    ASSERT_TRUE(w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true)));
    w.frame(101);
    ASSERT_TRUE(w.content("A_X")) << w.console.all();
    // Exactly one read, with the relative url resolved against the world's own.
    EXPECT_EQ(w.server->askedSoFar(), std::vector<std::string>{"http://h/a.x3dv"});
    EXPECT_EQ(w.takeSensorEvents(), "progress=100% isLoaded=T loadTime=t isActive=F");
    EXPECT_TRUE(w.picks(0)) << "the new box is picked";

    // Its clock runs and its ROUTEs move its Transform.
    w.frame(101.5);
    // Half a second into a 1 s cycle the box should be near z = 0.5; the loose bound only proves
    // that it moves.
    EXPECT_GT(w.content("A_X")->sfVec3f(vrml::Transform::translation).z, 0.1f);
    // Its TouchSensor hears the pointer and its Script the touch.
    w.rt->pointer(Ray{{0, 0, 10}, {0, 0, -1}}, true);
    // The touch counts when the button is released over the same sensor, so it takes a press and a
    // release.
    w.rt->pointer(Ray{{0, 0, 10}, {0, 0, -1}}, false);
    EXPECT_NE(w.console.all().find("A touched"), std::string::npos) << w.console.all();

    // load FALSE takes it away without reading anything more.
    ASSERT_TRUE(w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(false)));
    w.frame(102);
    EXPECT_FALSE(w.picks(0));
    EXPECT_EQ(w.server->askedSoFar().size(), 1u);
}

TEST(InlineContent, LoadFalseUnloadsAndTrueReadsAgain)
{
    Live w("DEF TOP Viewpoint { }\n"
           "DEF I Inline { url \"va.x3dv\" load FALSE }\n");
    // May be added this late because load FALSE keeps the Inline from asking for it yet.
    w.server->files["http://h/va.x3dv"] = movingBox("A", 2) + "DEF V Viewpoint { position 0 0 5 }\n";
    // Counts how often the content's script has said goodbye, to show that each unload runs
    // shutdown() once and not twice.
    const auto shutdowns = [&] {
        const std::string all = w.console.all();
        int n = 0;
        for (auto at = all.find("A shut down"); at != std::string::npos; at = all.find("A shut down", at + 1)) ++n;
        return n;
    };
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.frame(100);
    ASSERT_TRUE(w.content("V")) << w.console.all();
    w.rt->bind(w.content("V"));
    w.frame(100.5);
    // These pointers keep the old nodes alive after they leave the world, so the test can see
    // whether anything still drives them.
    const vrml::NodePtr oldClock = w.content("A_T"), oldMover = w.content("A_X");
    // Makes sure a sound is there at all; otherwise the empty list checked further down would
    // prove nothing.
    ASSERT_FALSE(w.rt->media().empty());

    ASSERT_TRUE(w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(false)));
    w.frame(101);
    EXPECT_FALSE(w.inl()->inlineScene());
    EXPECT_EQ(shutdowns(), 1) << w.console.all();
    // V was on top of the stack. Leaving with its content, it gives the place back to the world's
    // own viewpoint.
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.scene->findDef("TOP"));
    EXPECT_TRUE(w.rt->media().empty()) << "its sound stops";
    EXPECT_FALSE(w.picks(0));
    const vrml::Vec3f oldAt = oldMover->sfVec3f(vrml::Transform::translation);
    // Forgets earlier senders, so the count below covers only the frames after the unload.
    w.senders.clear();
    w.frame(101.3);
    w.frame(101.6);
    EXPECT_EQ(std::count(w.senders.begin(), w.senders.end(), oldClock.get()), 0) << "its clock is stopped";
    EXPECT_EQ(oldMover->sfVec3f(vrml::Transform::translation), oldAt);

    ASSERT_TRUE(w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true)));
    w.frame(102);
    ASSERT_TRUE(w.content("A_T")) << w.console.all();
    EXPECT_NE(w.content("A_T"), oldClock) << "read again, not the old nodes brought back";
    // The second load goes to the server again: one read for each time load was set TRUE.
    EXPECT_EQ(w.server->askedSoFar().size(), 2u);
    w.senders.clear();
    w.frame(102.5);
    EXPECT_GT(std::count(w.senders.begin(), w.senders.end(), w.content("A_T").get()), 0);
    EXPECT_GT(w.content("A_X")->sfVec3f(vrml::Transform::translation).z, 0.1f);
    EXPECT_TRUE(w.picks(0));

    // FALSE then TRUE in one cascade: the content still goes and comes back fresh.
    const vrml::NodePtr secondClock = w.content("A_T");
    // The Inline ends with the same url and load value it began with, so comparing only the final
    // fields would miss the change.
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(false));
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.frame(103);
    w.frame(103.1);
    ASSERT_TRUE(w.content("A_T")) << w.console.all();
    EXPECT_NE(w.content("A_T"), secondClock);
    // One from the first unload and one from this FALSE and TRUE pair.
    EXPECT_EQ(shutdowns(), 2);
    // TRUE then FALSE: the read is dropped and nothing stays.
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(false));
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(false));
    w.frame(104);
    w.frame(104.1);
    EXPECT_FALSE(w.inl()->inlineScene());
    EXPECT_FALSE(w.picks(0));
}

TEST(InlineContent, NewUrlReplacesTheContent)
{
    Live w("DEF I Inline { url \"a.x3dv\" load FALSE }\n"
           "DEF L LoadSensor { watchList USE I }\n");
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.frame(100);
    w.frame(100.5);
    // Remembered so that the next check can show that setting the same url adds no read.
    const auto before = w.server->askedSoFar().size();
    w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(std::vector<std::string>{"a.x3dv"}));
    w.frame(100.6);
    EXPECT_EQ(w.server->askedSoFar().size(), before) << "the url it shows already is not read again";
    const vrml::NodePtr oldClock = w.content("A_T"), oldMover = w.content("A_X");
    ASSERT_TRUE(oldClock && oldMover);
    // The clips the runtime lists as media now, as addresses to compare with the content's
    // AudioClip.
    const auto playing = [&] {
        std::vector<const vrml::Node *> clips;
        for (const auto &m : w.rt->media()) clips.push_back(m.node.get());
        return clips;
    };
    EXPECT_EQ(playing(), std::vector<const vrml::Node *>{w.content("A_C").get()});
    // Drops the events of the first load, so the string compared below starts with the new url.
    w.takeSensorEvents();

    ASSERT_TRUE(w.rt->sendEvent(w.inl(), "url", vrml::FieldValue(std::vector<std::string>{"b.x3dv"})));
    w.frame(101);
    ASSERT_TRUE(w.content("B_X")) << w.console.all();
    EXPECT_FALSE(w.content("A_X"));
    // The sensor had finished with a.x3dv. The new url sends it back to 0% and active, then
    // through to loaded, all by the time one frame() returns.
    EXPECT_EQ(w.takeSensorEvents(), "progress=0% isActive=T progress=100% isLoaded=T loadTime=t isActive=F")
        << "the sensor watches the new read from its start";
    EXPECT_NE(w.console.all().find("A shut down"), std::string::npos) << w.console.all();

    // The old clock and its ROUTEs are gone: nothing of the old content sends or moves.
    const vrml::Vec3f oldAt = oldMover->sfVec3f(vrml::Transform::translation);
    // From here on only the new clock may send. The old one is held by oldClock, so a leftover
    // would be found by its address.
    w.senders.clear();
    w.frame(101.3);
    w.frame(101.6);
    EXPECT_EQ(std::count(w.senders.begin(), w.senders.end(), oldClock.get()), 0);
    EXPECT_EQ(oldMover->sfVec3f(vrml::Transform::translation), oldAt);
    EXPECT_GT(std::count(w.senders.begin(), w.senders.end(), w.content("B_T").get()), 0);
    // x = 2.5 lies outside the old box, which ends at 1, and inside the new one, which ends at 3.
    EXPECT_TRUE(w.picks(2.5)) << "the bigger new box is what is picked";
    EXPECT_EQ(playing(), std::vector<const vrml::Node *>{w.content("B_C").get()}) << "the old sound is not played";
}

TEST(InlineContent, ABoundViewpointLeavesWithItsContent)
{
    Live w("DEF TOP Viewpoint { }\n"
           "DEF I Inline { url \"v.x3dv\" load FALSE }\n");
    w.server->files["http://h/v.x3dv"] = std::string(kHeader) + "DEF V Viewpoint { position 0 0 5 }\n";
    w.frame(100);
    // The world's own viewpoint has to be bound first, so there is something below V to return to.
    ASSERT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.scene->findDef("TOP"));
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.frame(101);
    const vrml::NodePtr inner = w.content("V");
    ASSERT_TRUE(inner);
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.scene->findDef("TOP")) << "content binds nothing by itself";
    w.rt->bind(inner);
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), inner);

    w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(std::vector<std::string>{"a.x3dv"}));
    w.frame(102);
    ASSERT_TRUE(w.content("A_X"));
    // The new content has no Viewpoint, so the stack falls back to TOP and does not keep a node
    // that has left.
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.scene->findDef("TOP"));
}

TEST(InlineContent, Vrml97InlineTakesANewUrl)
{
    // VRML97's Inline has no load field: url is its exposedField, and a ROUTE sets it.
    Live w("#VRML V2.0 utf8\n"
           "DEF I Inline { url \"gone.wrl\" }\n"
           "DEF S Script { eventIn SFBool go eventOut MFString newUrl\n"
           "  url \"javascript: function go(v) { newUrl = new MFString('b.x3dv'); }\" }\n"
           "ROUTE S.newUrl TO I.set_url\n");
    // The world was read with a fetcher that has no files, so gone.wrl gave nothing and the Inline
    // starts empty.
    EXPECT_FALSE(w.inl()->inlineScene());
    w.frame(100);
    // The script answers with newUrl and the ROUTE hands it to the Inline; the read it starts is
    // taken by the next frame().
    w.rt->sendEvent(w.scene->findDef("S"), "go", vrml::FieldValue(true));
    w.frame(101);
    ASSERT_TRUE(w.content("B_X")) << w.console.all();
    w.frame(101.5);
    EXPECT_GT(w.content("B_X")->sfVec3f(vrml::Transform::translation).z, 0.1f);
}

TEST(InlineContent, FailedOrRefusedUrlLeavesTheInlineEmpty)
{
    // The fetched flag tells a read that the server answered with an error from a url turned down
    // before the server was asked.
    struct Case {
        const char *name;
        std::string url;
        std::string console; // the line names the url
        bool fetched;
        std::string sensor;
    };
    // Refused before any read: known on the sensor's first look, so it never was active.
    const std::string refused = "progress=0% isLoaded=F";
    const std::vector<Case> cases = {
        {"missing file", "gone.x3dv", "http://h/gone.x3dv", true, "progress=0% isActive=T isLoaded=F isActive=F"},
        {"a network world's Inline reaches no local file", "file:///etc/hostname", "file:///etc/hostname", false,
         refused},
        {"the world itself", "w.x3dv", "includes itself", false, refused},
        {"no url at all", "", "", false, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Live w("DEF I Inline { url \"a.x3dv\" load FALSE }\n"
               "DEF L LoadSensor { watchList USE I }\n");
        // Loads good content first, so that the failure has something to remove: the old box must
        // not stay behind a bad url.
        w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
        w.frame(100);
        ASSERT_TRUE(w.content("A_X"));
        w.takeSensorEvents();
        std::vector<std::string> url;
        // An empty string in the table stands for an empty url list, not for a list holding an
        // empty name.
        if (!c.url.empty()) url.push_back(c.url);
        w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(url));
        w.frame(101);
        EXPECT_FALSE(w.inl()->inlineScene());
        EXPECT_FALSE(w.picks(0));
        EXPECT_EQ(w.takeSensorEvents(), c.sensor);
        // One read is always that of a.x3dv; the second comes only when the new url got as far as
        // the server.
        EXPECT_EQ(w.server->askedSoFar().size(), c.fetched ? 2u : 1u);
        std::string errors;
        for (const auto &e : w.console.errors) errors += e + "\n";
        // The case without a url expects no particular message, and searching for an empty string
        // would always succeed.
        if (!c.console.empty()) {
            EXPECT_NE(errors.find(c.console), std::string::npos) << errors;
        }
        // Even a refused url shuts down the scripts of the content it replaces.
        EXPECT_NE(w.console.all().find("A shut down"), std::string::npos);
    }
}

TEST(InlineContent, TheLastUrlAskedForWins)
{
    Live w("DEF I Inline { url \"a.x3dv\" }\n");
    w.frame(100);
    w.server->held = "http://h/a.x3dv";
    w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(std::vector<std::string>{"a.x3dv", "b.x3dv"}));
    // Plain advance() and not frame(), which waits for the reads: this one is held, so it could
    // not finish.
    w.rt->advance(100.1);
    w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(std::vector<std::string>{"b.x3dv"}));
    w.rt->advance(100.2);
    EXPECT_FALSE(w.content("B_X")) << "the first read is still under way";
    // The first read now completes with a.x3dv, which is no longer wanted.
    w.server->release();
    // Two frames, so that the outdated read can end and the one for b.x3dv can follow and arrive.
    w.frame(101);
    w.frame(102);
    EXPECT_TRUE(w.content("B_X"));
    // If the late answer were taken because it finished, A's content would be shown here.
    EXPECT_FALSE(w.content("A_X"));
}

TEST(InlineContent, ManyReadsShareAFewThreads)
{
    std::string body;
    for (int i = 0; i < 10; ++i) body += "DEF I" + std::to_string(i) + " Inline { url \"a.x3dv\" load FALSE }\n";
    Live w(body);
    w.frame(100);
    // Set only after the first frame, before any Inline has load TRUE, so that all ten reads meet
    // the closed server.
    w.server->holdAll = true;
    for (int i = 0; i < 10; ++i)
        w.rt->sendEvent(w.scene->findDef("I" + std::to_string(i)), "set_load", vrml::FieldValue(true));
    // The reads under way stop at the server; the rest wait for a thread.
    for (int tries = 0; tries < 200 && w.server->askedSoFar().size() < 4; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Waits a little longer once four have arrived: a fifth thread would show itself now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Four reads at a time; the other six requests have not reached the server.
    EXPECT_EQ(w.server->askedSoFar().size(), 4u);
    w.server->release();
    // Ten reads, four at a time, need three rounds, and five frames leave some room.
    for (int f = 1; f <= 5; ++f) w.frame(100 + f);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(w.scene->findDef("I" + std::to_string(i))->inlineScene()) << i;
    // Each Inline makes its own read, even though all ten name the same url.
    EXPECT_EQ(w.server->askedSoFar().size(), 10u);
}

TEST(InlineContent, AReadForContentThatLeftIsNotTaken)
{
    Live w("DEF I Inline { url \"n.x3dv\" load FALSE }\n");
    w.server->files["http://h/n.x3dv"] = std::string(kHeader) + "DEF INNER Inline { url \"a.x3dv\" load FALSE }\n";
    w.rt->sendEvent(w.inl(), "set_load", vrml::FieldValue(true));
    w.frame(100);
    // Held here so that the inner Inline can still be looked at after the outer one has dropped
    // it.
    const vrml::NodePtr inner = w.content("INNER");
    ASSERT_TRUE(inner);
    w.server->held = "http://h/a.x3dv";
    w.rt->sendEvent(inner, "set_load", vrml::FieldValue(true));
    // Starts the inner read, which stays held at the server, without waiting for it.
    w.rt->advance(100.5);
    w.rt->sendEvent(w.inl(), "set_url", vrml::FieldValue(std::vector<std::string>{"b.x3dv"}));
    w.frame(101);
    // The new content arrives while the inner read is still held, so a stuck read does not block
    // the others.
    ASSERT_TRUE(w.content("B_X"));
    w.server->release();
    // Two frames give the released read every chance to deliver its late answer before the check.
    w.frame(102);
    w.frame(103);
    EXPECT_FALSE(inner->inlineScene()) << "the inner Inline left with the content it was in";
}
