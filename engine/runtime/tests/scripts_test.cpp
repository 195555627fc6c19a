// Script nodes: field conversions, eventIns, eventOuts, directOutput, Browser, watchdog.
#include "World.h"

#include "runtime/Browser.h"
#include "runtime/detail/ScriptHost.h"

#include <QElapsedTimer>
#include <QJSEngine>

#include <cstdio>
#include <fstream>

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace vistaro::runtime {
// Runs small worlds whose scripts report through print() or eventOuts, then compares console lines
// and node fields. The usual path is advance(), which starts the world and sets the time, then
// sendEvent(), which runs the handler and the routes behind it before it returns. The conversion
// test at the end leaves the Runtime aside and calls fieldToJs() and jsToField() on an engine of
// its own. That engine needs the field classes defined by this prelude, hence the declaration
// here.
extern const char *const kScriptPrelude;
}

namespace {

// A world that takes nothing: enough for a host whose scripts never run.
class NoWorld final : public ScriptContext {
public:
    BrowserHost &browser() override { return browser_; }
    double now() const override { return 0; }
    std::string worldUrl() override { return {}; }
    // Returns a reference, so the string has to be a member; a temporary would be gone before the
    // caller could use it.
    const std::string &baseOf(const vrml::Node &) const override { return url_; }
    void sendOut(vrml::Node &, vrml::FieldIndex, const vrml::FieldValue &) override {}
    // False tells the caller that the write was not accepted, as with both route methods below.
    bool write(const vrml::NodePtr &, vrml::FieldIndex, const vrml::FieldValue &) override { return false; }
    bool addRoute(const vrml::NodePtr &, const std::string &, const vrml::NodePtr &, const std::string &) override
    {
        return false;
    }
    bool deleteRoute(const vrml::NodePtr &, const std::string &, const vrml::NodePtr &, const std::string &) override
    {
        return false;
    }
    void adopt(const vrml::Scene &, const std::string &) override {}

private:
    BrowserHost browser_;
    std::string url_;
};

TEST(Scripts, EventInsGetValueAndTimestampAndEventOutsAreRouted)
{
    // The counter travels in the z component of pos, so the routed translation also shows whether
    // fields survive from one call to the next: 1 after the first event, 2 after the second.
    World w(R"(
        DEF S Script {
            eventIn SFFloat set_x
            eventOut SFVec3f pos
            eventOut SFTime when
            field SFInt32 calls 0
            url "javascript:
                function set_x(v, t) { calls++; pos = new SFVec3f(v, 2 * v, calls); when = t; }
            "
        }
        DEF T Transform {}
        DEF Clock Script { eventOut SFTime t url "vrmlscript: function initialize() {}" }
        ROUTE S.pos TO T.set_translation
    )");
    w.rt->advance(10);
    w.rt->sendEvent(w.def("S"), "set_x", 1.5f);
    // The whole cascade from set_x over pos to the Transform is done when sendEvent() returns,
    // with no advance() in between.
    EXPECT_EQ(w.vec3("T", "translation"), (vrml::Vec3f{1.5f, 3, 1}));
    // A Script declares its own fields, so there is no fixed index for them and it is looked up by
    // name in the node's type. The time is 10 because the event came after advance(10).
    EXPECT_DOUBLE_EQ(w.def("S")->sfTime(vrml::FieldIndex(w.def("S")->type().find("when"))), 10);
    w.rt->sendEvent(w.def("S"), "set_x", 2.f);
    EXPECT_EQ(w.vec3("T", "translation"), (vrml::Vec3f{2, 4, 2})); // fields keep state between calls
    EXPECT_TRUE(w.console.lines.empty()) << w.console.all();
}

TEST(Scripts, X3dFieldObjectsComputeAndReachRoutes)
{
    // The matrix is written row by row with the translation 5 6 7 in the last column, so
    // multMatrixVec takes (2, 0, 0) to (7, 6, 7). The 1e-9 added to z is far below float precision
    // at 7 and gets lost if a step on the way narrows the value to float.
    World w(R"(#X3D V3.3 utf8
        PROFILE Immersive
        DEF S Script {
            inputOnly SFDouble go
            outputOnly SFVec3d moved
            outputOnly MFBool flags
            outputOnly SFColorRGBA tint
            initializeOnly SFMatrix4f m 1 0 0 5  0 1 0 6  0 0 1 7  0 0 0 1
            url "ecmascript:
                function go(v) {
                    const p = m.multMatrixVec(new SFVec3f(v, 0, 0));
                    moved = new SFVec3d(p.x, p.y, p.z + 1e-9);
                    const i = m.inverse().multRight(m);
                    flags = new MFBool(i[0][0] === 1, i[0][3] === 0, v > 1);
                    tint = new SFColorRGBA(1, 0.5, 0, v / 4);
                    print(m.transpose()[3][0] + ' ' + (moved instanceof SFVec3d) + ' ' + moved.add(moved).toString());
                }
            "
        }
        DEF R Script { inputOnly SFVec3d moved inputOnly MFBool flags url "ecmascript: function moved(v) {}" }
        ROUTE S.moved TO R.moved
        ROUTE S.flags TO R.flags
    )",
            "/tmp/test.x3dv");
    w.rt->advance(1);
    // The value is built by field type, because a bare C++ number would not say which VRML type is
    // meant.
    ASSERT_TRUE(w.rt->sendEvent(w.def("S"), "go", vrml::makeValue<vrml::FieldType::SFDouble>(2)));
    const auto &s = *w.def("S");
    auto field = [&](const vrml::Node &n, const char *name) { return n.get(vrml::FieldIndex(n.type().find(name))); };
    EXPECT_EQ(field(s, "moved"), vrml::FieldValue(vrml::Vec3d{7, 6, 7 + 1e-9}));
    EXPECT_EQ(field(*w.def("R"), "moved"), vrml::FieldValue(vrml::Vec3d{7, 6, 7 + 1e-9}));
    // The inverse times the matrix must give exactly 1 and 0 here, since the script compares with
    // === and without a tolerance; the third flag is 2 > 1.
    EXPECT_EQ(field(*w.def("R"), "flags"), vrml::FieldValue(std::vector<bool>{true, true, true}));
    EXPECT_EQ(field(s, "tint"), vrml::FieldValue(vrml::RGBA{1, 0.5f, 0, 0.5f}));
    // Transposing moves the x translation from row 0, column 3 to row 3, column 0, hence the 5.
    // Doubling z gives 14.000000002, so the text form has to keep double precision too.
    EXPECT_EQ(w.console.all(), "5 true 14 12 14.000000002\n");
}

TEST(Scripts, FieldObjectsFollowAnnexC)
{
    // Each check prints "name=value"; the expectations below are the whole table.
    World w(R"(
        DEF S Script {
            field MFVec3f pts [1 2 3, 4 5 6]
            field SFRotation r 0 1 0 1.5707963
            field SFColor c 1 0 0
            field MFString names ["a" "b"]
            field SFImage img 2 1 3 0xFF0000 0x00FF00
            url "javascript:
            function fmt(x) { return Math.round(x * 1000) / 1000; }
            function initialize() {
                var a = new SFVec3f(1, 2, 3), b = new SFVec3f(0, 1, 0);
                print('add=' + a.add(b));
                print('cross=' + new SFVec3f(1, 0, 0).cross(b));
                print('dot=' + a.dot(b));
                print('length=' + new SFVec3f(3, 4, 0).length());
                print('normalize=' + new SFVec3f(0, 0, 5).normalize());
                print('negate=' + b.negate());
                print('index=' + a[2]);
                var v = r.multVec(new SFVec3f(1, 0, 0));
                print('multVec=' + fmt(v.x) + ' ' + fmt(v.y) + ' ' + fmt(v.z));
                print('inverse=' + fmt(r.inverse().multiply(r).angle));
                print('axis=' + r.getAxis());
                print('slerp=' + fmt(new SFRotation(0, 1, 0, 0).slerp(r, 0.5).angle));
                print('fromTo=' + fmt(new SFRotation(new SFVec3f(1, 0, 0), new SFVec3f(0, 1, 0)).angle));
                print('pts=' + pts.length + ' ' + pts[1].y);
                pts.length = 3;
                print('grown=' + pts.length);
                print('names=' + names[1] + names.length);
                print('hsv=' + c.getHSV()[0] + ',' + c.getHSV()[2]);
                print('img=' + img.x + 'x' + img.y + ' ' + img.comp + ' ' + img.array[1]);
                var m = new MFFloat(1, 2, 3);
                print('mf=' + m);
                print('browser=' + Browser.getName() + ' ' + typeof Browser.getVersion());
            }"
        }
    )");
    w.rt->advance(1);
    // Some values worked out: a quarter turn about Y takes the x axis to -z, so multVec gives 0 0
    // -1; half of that turn is 0.785; from x to y is a quarter turn, 1.571. The second pixel
    // 0x00FF00 prints as 65280, and pure red has hue 0 and value 1.
    std::vector<std::string> expected{
        "add=1 3 3", "cross=0 0 1", "dot=2", "length=5", "normalize=0 0 1", "negate=0 -1 0", "index=3",
        "multVec=0 0 -1", "inverse=0", "axis=0 1 0", "slerp=0.785", "fromTo=1.571", "pts=2 5", "grown=3",
        "names=b2", "hsv=0,1", "img=2x1 3 65280", "mf=[1, 2, 3]", "browser=Vistaro string"};
    // Compares the complete list, so a missing, additional or reordered line fails the test as
    // well as a wrong value.
    EXPECT_EQ(w.console.lines, expected);
}

TEST(Scripts, DirectOutputWritesNodesAndBrowserCallsReachTheViewer)
{
    // The order inside go() matters: the route is added before set_rotation is sent, because a
    // route carries only events sent after it exists. The new Transform gets its rotation through
    // that route alone; the script never sets it there.
    World w(R"(
        DEF T Transform {}
        DEF G Group {}
        DEF S Script {
            directOutput TRUE
            field SFNode target USE T
            field SFNode group USE G
            eventIn SFBool go
            url "javascript:
            function go(v, t) {
                target.translation = new SFVec3f(7, 8, 9);
                var made = Browser.createVrmlFromString('Transform { children Shape { geometry Box {} } }');
                group.addChildren = made;
                Browser.addRoute(target, 'rotation_changed', made[0], 'set_rotation');
                target.set_rotation = new SFRotation(0, 0, 1, 2);
                Browser.setDescription('hello');
                Browser.loadURL(new MFString('next.wrl'), new MFString());
                print('fps=' + Browser.getCurrentFrameRate() + ' url=' + Browser.getWorldURL());
                print('read=' + target.translation.x);
            }"
        }
    )");
    w.rt->advance(1);
    w.rt->sendEvent(w.def("S"), "go", true);
    EXPECT_EQ(w.vec3("T", "translation"), (vrml::Vec3f{7, 8, 9}));
    // The script assigned the nodes to addChildren, an eventIn, so their arrival in children shows
    // that writing to another node's eventIn is handled as an event.
    const auto &kids = w.def("G")->mfNode(vrml::Group::children);
    ASSERT_EQ(kids.size(), 1u);
    // The run-time ROUTE carried T's rotation to the new node.
    EXPECT_EQ(kids[0]->sfRotation(vrml::Transform::rotation), (vrml::Rotation{0, 0, 1, 2}));
    EXPECT_EQ(w.console.descriptions, (std::vector<std::string>{"hello"}));
    EXPECT_EQ(w.console.loaded, (std::vector<std::string>{"/tmp/next.wrl"})); // resolved against the script's file
    // read=7 shows that the script sees its own write to the other node within the same call.
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"fps=42 url=/tmp/test.wrl", "read=7"}));
}

TEST(Scripts, ScriptFileIsResolvedAgainstTheWorldAndJavaIsRefused)
{
    const std::string dir = testing::TempDir();
    {
        // The inner block closes the stream, which flushes the text to disk before the world tries
        // to read the file.
        std::ofstream js(dir + "/vistaro_script_test.js");
        js << "function initialize() { print('from file'); }\n";
    }
    // Three scripts that end differently: one is loaded from the folder of world.wrl, one is
    // refused by the kind of its URL, and one has a syntax error in its parameter list. They share
    // a world, so the first must run despite the other two.
    World w(R"(
        Script { url "vistaro_script_test.js" }
        DEF J Script { url "Thing.class" }
        DEF Broken Script { url "javascript: function initialize( {" }
    )", dir + "/world.wrl");
    w.rt->advance(1);
    const std::string all = w.console.all();
    EXPECT_NE(all.find("from file"), std::string::npos) << all;
    EXPECT_NE(all.find("Java scripts (Thing.class) are not supported"), std::string::npos) << all;
    EXPECT_NE(all.find("Script Broken: line"), std::string::npos) << all;
    EXPECT_TRUE(w.rt->scriptDisabled(*w.def("Broken")));
    std::remove((dir + "/vistaro_script_test.js").c_str());
}

TEST(Scripts, EventsProcessedRunsOncePerCascadeAfterTheEvents)
{
    // The handlers weigh their input differently, so the sum tells which of them ran: a adds 1, b
    // adds 10.
    World w(R"(
        DEF S Script {
            eventIn SFFloat a
            eventIn SFFloat b
            eventOut SFFloat sum
            field SFFloat last 0
            url "javascript:
                function a(v) { last += v; }
                function b(v) { last += 10 * v; }
                function eventsProcessed() { sum = last; print('processed ' + last); }"
        }
        DEF Fan ScalarInterpolator { key [0 1] keyValue [0 1] }
        ROUTE Fan.value_changed TO S.a
        ROUTE Fan.value_changed TO S.b
    )");
    w.rt->advance(1);
    w.rt->sendEvent(w.def("Fan"), "set_fraction", 1.f);
    // Fraction 1 gives the value 1, which reaches a and b in the same cascade: 1 + 10 = 11. If
    // eventsProcessed() ran after every event there would be two lines, the first with a partial
    // sum.
    EXPECT_EQ(w.console.lines, (std::vector<std::string>{"processed 11"}));
}

TEST(Scripts, RunawayScriptIsInterruptedReportedAndDisabled)
{
    World w(R"(
        DEF Spin Script {
            eventIn SFBool go
            eventOut SFBool done
            url "javascript: function go() { while (true) {} }"
        }
        DEF Fine Script {
            eventIn SFBool go
            url "javascript: function go() { print('still running'); }"
        }
        DEF Start Script {
            url "javascript: function initialize() { while (true) {} }"
        }
    )");
    w.rt->advance(1);
    // While the world starts a call may take a second; then it is stopped for good.
    EXPECT_TRUE(w.rt->scriptDisabled(*w.def("Start")));
    EXPECT_NE(w.console.all().find("Script Start: initialize() ran longer than 1 s and was stopped; script disabled"),
              std::string::npos)
        << w.console.all();
    // Later each call is stopped at the frame's budget, and a few such frames disable the script.
    for (int frame = 0; frame < 3; ++frame) {
        // Checked before each overrun, so the script must still be enabled after none, one and two
        // of them, and only the third may disable it.
        EXPECT_FALSE(w.rt->scriptDisabled(*w.def("Spin")));
        w.rt->sendEvent(w.def("Spin"), "go", true);
        // Opens a new frame. Overruns are counted by frame, so without this step the three calls
        // would not make three frames over the budget.
        w.rt->advance(2 + frame);
    }
    EXPECT_TRUE(w.rt->scriptDisabled(*w.def("Spin")));
    const std::string all = w.console.all();
    EXPECT_NE(all.find("Script Spin: go() was stopped after 40 ms, the time scripts may use per frame"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Script Spin: took more than the 40 ms scripts may use per frame in 3 recent frames; "
                       "script disabled"),
              std::string::npos)
        << all;
    // Disabled: further events are ignored at once; other scripts carry on.
    QElapsedTimer timer;
    timer.start();
    w.rt->sendEvent(w.def("Spin"), "go", true);
    EXPECT_LT(timer.elapsed(), 500);
    w.rt->sendEvent(w.def("Fine"), "go", true);
    EXPECT_EQ(w.console.lines.back(), "still running");
}

TEST(Scripts, ConversionsRoundTripEveryFieldType)
{
    // This world only supplies a real node for the SFNode and MFNode values below.
    World w("DEF S Script { url \"javascript: function initialize() {}\" }");
    w.rt->advance(1);
    QJSEngine engine;
    // A default QJSValue is undefined, so the global __bridge exists when the prelude is evaluated
    // but leads to no host.
    engine.globalObject().setProperty("__bridge", QJSValue());
    ASSERT_FALSE(engine.evaluate(kScriptPrelude).isError());
    // A host is needed for SFNode handles; one of its own, beside the runtime's.
    NoWorld world;
    // The world is declared before the host and is therefore destroyed after it.
    ScriptHost host(world, ScriptLimits{});
    auto node = w.def("S");
    // One sample for each field type. Several are chosen to expose losses: 1e-9 next to 2, 1e15 +
    // 1 and 1e300 do not survive a detour through float, and the null node, the empty image and
    // the empty matrix list cover values with nothing in them.
    const std::vector<vrml::FieldValue> values{
        true, vrml::ColorRGB{0.25f, 0.5f, 1}, 2.5f, vrml::Image{2, 1, 1, {7, 9}}, std::int32_t(-4), node,
        vrml::Rotation{0, 1, 0, 0.5f}, std::string("text"), vrml::timeValue(12.25), vrml::Vec2f{1, -1}, vrml::Vec3f{1, 2, 3},
        std::vector<vrml::ColorRGB>{{1, 0, 0}}, std::vector<float>{1, 2}, std::vector<std::int32_t>{3},
        std::vector<vrml::NodePtr>{node, nullptr}, std::vector<vrml::Rotation>{{1, 0, 0, 1}},
        std::vector<std::string>{"x", "y"}, vrml::makeValue<vrml::FieldType::MFTime>({0.5}),
        std::vector<vrml::Vec2f>{{1, 2}}, std::vector<vrml::Vec3f>{{1, 2, 3}, {4, 5, 6}},
        // X3D's
        vrml::RGBA{0.25f, 0.5f, 0.75f, 1}, vrml::makeValue<vrml::FieldType::SFDouble>(1e-12),
        vrml::Vec2d{1e-9, 2}, vrml::Vec3d{1, 2, 1e15 + 1}, vrml::Vec4f{1, 2, 3, 4}, vrml::Vec4d{0.1, 0.2, 0.3, 0.4},
        vrml::Matrix3f{{1, 2, 3, 4, 5, 6, 7, 8, 9}}, vrml::Matrix3d{}, vrml::Matrix4f{},
        vrml::Matrix4d{{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1}}, std::vector<bool>{true, false, true},
        std::vector<vrml::RGBA>{{1, 0, 0, 0.5f}}, vrml::makeValue<vrml::FieldType::MFDouble>({0.1, 1e300}),
        std::vector<vrml::Image>{vrml::Image{1, 1, 3, {0xff00ff}}, vrml::Image{}}, std::vector<vrml::Vec2d>{{1, 2}},
        std::vector<vrml::Vec3d>{{1, 2, 3}}, std::vector<vrml::Vec4f>{{1, 2, 3, 4}}, std::vector<vrml::Vec4d>{{4, 3, 2, 1}},
        std::vector<vrml::Matrix3f>{vrml::Matrix3f{}},
        std::vector<vrml::Matrix3d>{vrml::Matrix3d{}, vrml::Matrix3d{{9, 8, 7, 6, 5, 4, 3, 2, 1}}},
        std::vector<vrml::Matrix4f>{vrml::Matrix4f{}}, std::vector<vrml::Matrix4d>{}};
    // A new field type makes this fail until a sample for it is added. Only the number is
    // compared, so every entry has to be of a different type.
    ASSERT_EQ(values.size(), std::size_t(vrml::kFieldTypeCount));
    for (const auto &v : values) {
        const auto name = QString::fromUtf8(vrml::fieldTypeName(vrml::typeOf(v)));
        QJSValue js = fieldToJs(engine, host, v);
        // Each value is an object of its own class (numbers, strings, booleans are plain).
        if (js.isObject() && vrml::typeOf(v) != vrml::FieldType::SFNode) {
            EXPECT_EQ(js.property("constructor").property("name").toString(), name);
        }
        vrml::FieldValue back;
        // The wanted type has to be passed in, because the JavaScript side does not always tell: a
        // plain number may stand for an SFFloat, an SFInt32 or an SFTime.
        ASSERT_TRUE(jsToField(js, vrml::typeOf(v), host, back)) << name.toStdString();
        // Exact equality, with no tolerance: the way there and back must not change a value, also
        // for numbers such as 0.1 that have no exact binary form.
        EXPECT_EQ(back, v) << name.toStdString();
    }
    // Plain arrays are accepted where field objects are expected, a lone value as a list of one.
    vrml::FieldValue out;
    ASSERT_TRUE(jsToField(engine.evaluate("[[1, 2, 3], [4, 5, 6]]"), vrml::FieldType::MFVec3f, host, out));
    EXPECT_EQ(out, vrml::FieldValue(std::vector<vrml::Vec3f>{{1, 2, 3}, {4, 5, 6}}));
    ASSERT_TRUE(jsToField(engine.evaluate("7"), vrml::FieldType::MFFloat, host, out));
    EXPECT_EQ(out, vrml::FieldValue(std::vector<float>{7}));
    // A single number can become a list of one, but not a vector: it is refused with false and not
    // padded to three components.
    EXPECT_FALSE(jsToField(engine.evaluate("5"), vrml::FieldType::SFVec3f, host, out));
    // Nine flat numbers fill the matrix in the order they are stored, without nested rows.
    ASSERT_TRUE(jsToField(engine.evaluate("[1, 2, 3, 4, 5, 6, 7, 8, 9]"), vrml::FieldType::SFMatrix3f, host, out));
    EXPECT_EQ(out, vrml::FieldValue(vrml::Matrix3f{{1, 2, 3, 4, 5, 6, 7, 8, 9}}));
}

} // namespace
