// Scripts share a time budget per frame: what does not fit waits for a later frame,
// and only the script that overran is blamed.
#include "World.h"

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace {

const char *busy(int ms)
{
    static std::string text;
    text = "var end = Date.now() + " + std::to_string(ms) + "; while (Date.now() < end) {}";
    return text.c_str();
}

TEST(ScriptBudget, EventsPastTheBudgetWaitForTheNextFrameInOrder)
{
    World w(std::string(R"(
        DEF Trigger Script { eventIn SFBool go eventOut SFBool out url "javascript: function go(v) { out = v; }" }
        DEF Slow Script { eventIn SFBool go url "javascript: function go() { )") + busy(200) + R"( }" }
        DEF Late Script {
            eventIn SFInt32 a
            eventIn SFInt32 b
            url "javascript: function a(v, t) { print('a ' + v + ' at ' + t); } function b(v, t) { print('b ' + v + ' at ' + t); }"
        }
        ROUTE Trigger.out TO Slow.go
    )");
    w.rt->advance(1);
    w.rt->sendEvent(w.def("Trigger"), "go", true);
    // Slow was stopped at the budget; what comes after it in this frame waits.
    w.rt->sendEvent(w.def("Late"), "a", std::int32_t(1));
    w.rt->sendEvent(w.def("Late"), "b", std::int32_t(2));
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"Script Slow: go() was stopped after 40 ms, the time scripts "
                                                         "may use per frame"}));
    w.rt->advance(2);
    EXPECT_EQ(w.console.lines.size(), 3u) << w.console.all();
    EXPECT_EQ(w.console.lines[1], "a 1 at 2");
    EXPECT_EQ(w.console.lines[2], "b 2 at 2");
    EXPECT_FALSE(w.rt->scriptDisabled(*w.def("Late")));
    EXPECT_FALSE(w.rt->scriptDisabled(*w.def("Slow"))); // once is not yet "keeps exceeding"
}

TEST(ScriptBudget, InitializationsPastTheStartBudgetRunInLaterFrames)
{
    std::string world;
    for (int i = 1; i <= 4; ++i)
        world += "DEF S" + std::to_string(i) + " Script { url \"javascript: function initialize(t) { " + busy(100) +
                 " print('init " + std::to_string(i) + " at ' + t); }\" }\n";
    ScriptLimits limits;
    // Wide margins: on a loaded machine the first call also pays for compiling.
    limits.startSeconds = 0.19; // two of them
    limits.frameSeconds = 0.35; // the other two in the first frame
    World w(world, "/tmp/test.wrl", limits);
    w.rt->start(1);
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"init 1 at 1", "init 2 at 1"}));
    w.rt->advance(2);
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"init 1 at 1", "init 2 at 1", "init 3 at 2", "init 4 at 2"}));
    for (const char *name : {"S1", "S2", "S3", "S4"}) EXPECT_FALSE(w.rt->scriptDisabled(*w.def(name))) << name;
}

} // namespace
