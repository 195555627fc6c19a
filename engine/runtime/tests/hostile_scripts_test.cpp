// Scripts written to take the viewer down: the runtime keeps ticking, the offender is
// stopped with a console message, and what it can fill stays bounded.
#include "World.h"

#include "runtime/detail/ScriptHost.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::Console;

namespace {

// A world whose Script S gets `tick` every frame; g is an empty Group.
std::string hostileWorld(const std::string &code)
{
    // The code lands inside a double-quoted VRML string, so it must use single quotes or escape
    // its double ones. directOutput TRUE lets the script write to g, and the looping clock sends
    // tick on each frame it runs.
    return "#VRML V2.0 utf8\n"
           "DEF Clock TimeSensor { loop TRUE cycleInterval 1 }\n"
           "DEF G Group {}\n"
           "DEF S Script { directOutput TRUE field SFNode g USE G eventIn SFTime tick\n"
           "  url \"javascript: " + code + "\" }\n"
           "ROUTE Clock.time TO S.tick\n";
}

// One script and the fate it must meet. The message is a fragment searched for in the whole
// console; disabled is false where the call is refused but the Script may go on.
struct Hostile {
    const char *name;
    std::string code;     // the Script's source
    std::string message;  // what the console must say
    bool disabled = true; // S ends disabled
};

TEST(HostileScripts, RuntimeKeepsTickingAndTheOffenderIsStopped)
{
    const std::string dir = testing::TempDir() + "/vistaro_hostile";
    ::mkdir(dir.c_str(), 0700);
    // Nothing ever writes to this pipe, so opening it for a plain read would block. The reader has
    // to see that it is not a regular file first.
    const std::string fifo = dir + "/pipe.wrl";
    // A pipe left by an earlier run would make mkfifo fail.
    std::remove(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Where the figures come from: 300000000 array slots of 8 bytes are 2289 MB, and 268435456
    // doubles are exactly 2048 MB. "Group {} " is 9 characters, so 250000 of them pass the 1 MB
    // limit on text. The growing array keeps 32 million bytes per tick, a little under half of the
    // 64 MB allowed, so no single request is too big and it is the growth that must be caught.
    const std::vector<Hostile> cases{
        {"own world every tick",
         "function tick(t) { Browser.createVrmlFromURL(new MFString(Browser.getWorldURL()), g, 'addChildren'); }",
         "Script S: created more than"},
        {"a FIFO every tick", "function tick(t) { Browser.createVrmlFromURL(new MFString('pipe.wrl'), g, 'addChildren'); }",
         "pipe.wrl: not a regular file", false},
        {"0.9 s of work per event",
         "function tick(t) { var end = Date.now() + 900; while (Date.now() < end) {} }",
         "Script S: took more than the 40 ms scripts may use per frame in 3 recent frames; script disabled"},
        {"a new looping Script per tick",
         "function tick(t) { g.addChildren = Browser.createVrmlFromString("
         "'Script { url \\\"javascript: function initialize() { while (true) {} }\\\" }'); }",
         "Script S: took more than the 40 ms scripts may use per frame in 3 recent frames; script disabled"},
        {"100 000 print() per tick", "function tick(t) { for (var i = 0; i < 100000; i++) print('line ' + i); }",
         "Script S: prints more than 100 lines per frame"},
        {"2 MB for createVrmlFromString every tick",
         "function tick(t) { g.addChildren = Browser.createVrmlFromString('Group {} '.repeat(250000)); }",
         "Script S: createVrmlFromString: the text is larger than 1 MB; nothing was created", false},
        {"a 2 GB ArrayBuffer", "function initialize() { var b = new ArrayBuffer(2147483647); print(b.byteLength); }",
         "Script S: asked for 2048 MB at once, more than a script may use (64 MB); script disabled"},
        {"a 2 GB typed array", "function initialize() { var b = new Float64Array(268435456); print(b.length); }",
         "Script S: asked for 2048 MB at once"},
        {"a sparse array filled", "function initialize() { var a = new Array(300000000).fill(0); }",
         "Script S: asked for 2289 MB at once"},
        {"a growing array",
         "var keep = []; function tick(t) { keep.push(new Float64Array(4000000).fill(t)); }",
         "Script S: tick() grew the memory by more than 64 MB and was stopped; script disabled"},
    };
    for (const Hostile &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string url = dir + "/world.wrl";
        {
            // The unnamed stream closes at the end of this statement, so the whole text is on disk
            // before readFile opens it.
            std::ofstream(url) << hostileWorld(c.code);
        }
        auto scene = vrml::readFile(url);
        ASSERT_TRUE(scene->ok);
        Console console;
        Runtime::Options o;
        o.browser = &console;
        o.meshBuilder = test::boxMesh;
        // Small limits, so that the frames run below are enough to reach them: a script that asks
        // for a world on every tick passes 20 early on.
        o.scripts.createdScripts = 5;
        o.scripts.createdWorlds = 20;
        // 64 shifted by 20 bits is 67108864 bytes, the 64 MB named in the messages above.
        o.scripts.memoryBytes = 64u << 20;
        Runtime rt(scene, o);
        const int frames = 240;
        // 240 / 60 makes 4 seconds of world time. A script that hung the runtime would keep this
        // call from returning.
        rt.simulate(1000, frames / 60.0); // returns, frame after frame (reads finish between frames)
        const auto s = scene->findDef("S");
        EXPECT_EQ(rt.scriptDisabled(*s), c.disabled) << console.all();
        EXPECT_NE(console.all().find(c.message), std::string::npos) << console.all();
        // The 2 leaves room for the runtime's own messages in each frame. At 100 lines per frame
        // this allows 24480 lines, where the print() case asks for 100000 in a single tick.
        EXPECT_LE(console.lines.size(), std::size_t(frames * (o.scripts.linesPerFrame + 2)));
        // Checked for every case: no script may pass these limits, whatever it was stopped for.
        EXPECT_LE(rt.scriptHost().createdWorlds(), o.scripts.createdWorlds);
        EXPECT_LE(rt.scriptHost().createdScripts(), o.scripts.createdScripts);
    }
    std::remove(fifo.c_str());
}

TEST(HostileScripts, CreateVrmlFromUrlAnswersWithAnEventOnALaterFrame)
{
    const std::string dir = testing::TempDir();
    const std::string part = dir + "/vistaro_part.wrl";
    {
        std::ofstream(part) << "#VRML V2.0 utf8\nTransform { children Shape { geometry Box {} } }\nGroup {}\n";
    }
    // S holds R in a field and passes it as the node that gets the answer, under the eventIn name
    // 'loaded'. The relative file name is resolved against the world's url, given as the second
    // argument.
    test::World w(R"(
        DEF R Script {
            eventIn MFNode loaded
            url "javascript: function loaded(nodes, t) { print('loaded ' + nodes.length + ' ' + nodes[0].getType() + ' at ' + t); }"
        }
        DEF S Script {
            field SFNode r USE R
            url "javascript:
                function initialize(t) {
                    Browser.createVrmlFromURL(new MFString('vistaro_part.wrl'), r, 'loaded');
                    print('asked at ' + t);
                }"
        }
    )", dir + "/world.wrl");
    w.rt->advance(100);
    // The call returned at once; the nodes come with a later frame.
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"asked at 100"}));
    // While a read is pending the wake time is the current time, meaning that another frame is
    // wanted at once.
    EXPECT_EQ(w.rt->nextWakeTime(), 100); // a viewer must keep drawing frames for the answer
    w.rt->simulate(101, 0.05, 0.025); // each step waits for the reads of the one before
    // On the first frame after the read has finished: 101 or, when it took longer, 101.025.
    ASSERT_EQ(w.console.lines.size(), 2u);
    EXPECT_EQ(w.console.lines[0], "asked at 100");
    // The count covers the root nodes, Transform and Group; the Shape inside the Transform is not
    // one of them.
    EXPECT_TRUE(w.console.lines[1] == "loaded 2 Transform at 101" || w.console.lines[1] == "loaded 2 Transform at 101.025")
        << w.console.lines[1];
    // With the answer delivered and no clock in this world, nothing is due any more.
    EXPECT_EQ(w.rt->nextWakeTime(), std::numeric_limits<double>::infinity()); // still again
    EXPECT_EQ(w.rt->scriptHost().createdWorlds(), 1u);
    std::remove(part.c_str());
}

} // namespace
