// X3D event utilities (ISO/IEC 19775-1 §30) and the 2D interpolators: what each input
// event makes the node send.
#include "World.h"

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;
using vrml::FieldValue;

namespace {

// Feeds single X3D event nodes a list of inputs and compares everything they send, in order, with
// an expected list. Each UtilityCase becomes one run of the parameterised test: it builds a world
// holding just that node, installs an observer that records the node's events as Sent values, then
// sends each Input in a frame of its own. The observer has to be installed before the first input,
// or events would be missed. Two plain tests follow the table: one runs a chain of ROUTEs ending
// at a Switch, the other reads the same kind of node in a VRML97 world.
struct Sent {
    std::string field;
    FieldValue value;
    friend bool operator==(const Sent &, const Sent &) = default;
    // gtest prints this on a mismatch. It shows the field name and the index of the type held, not
    // the value, so {toggle, true} and {toggle, false} print alike.
    friend std::ostream &operator<<(std::ostream &o, const Sent &s) { return o << s.field << "#" << s.value.index(); }
};

// The value must hold the type the eventIn takes, hence 0.5f and std::int32_t(7) in the table:
// sendEvent refuses a wrong type, and the test then stops.
struct Input {
    const char *eventIn;
    FieldValue value;
};

// One row of the table. The name becomes part of the gtest name, so it must be unique and hold no
// spaces; node is pasted after "DEF N " and so has to begin with the node type.
struct UtilityCase {
    const char *name;
    const char *node; // DEF N ...
    std::vector<Input> inputs;
    std::vector<Sent> expected; // every event N sends, in order
};

class EventUtilities : public testing::TestWithParam<UtilityCase> {};

TEST_P(EventUtilities, SendWhatTheirInputsSelect)
{
    const UtilityCase &c = GetParam();
    World w(std::string("#X3D V3.3 utf8\nPROFILE Immersive\nDEF N ") + c.node + "\n", "/tmp/test.x3dv");
    // Runs the first frame before the observer exists, so whatever the world sends at start is not
    // counted.
    w.rt->advance(5);
    std::vector<Sent> sent;
    const auto n = w.def("N");
    // Events of other nodes are dropped by comparing addresses. The name recorded is the field's
    // own, so an exposed field shows up as "toggle", not "toggle_changed".
    w.rt->setEventObserver([&](const vrml::Node &from, vrml::FieldIndex f, const FieldValue &v, double) {
        if (&from == n.get()) sent.push_back({from.type().field(f).name, v});
    });
    // Continues from the frame just run: the first input goes out at 6 and the second at 7, the
    // two times the TimeTrigger case expects.
    double t = 5;
    for (const Input &in : c.inputs) {
        w.rt->advance(t += 1); // one cascade per input: loop breaking keeps one event per eventOut
        ASSERT_TRUE(w.rt->sendEvent(n, in.eventIn, in.value)) << in.eventIn;
    }
    // Comparing whole lists also catches extra events; the sequencer without keys must leave the
    // list empty.
    EXPECT_EQ(sent, c.expected);
}

const auto kTime = vrml::timeValue;

// Worked values: with keys 0, 0.5, 1 a sequencer holds 10 at fraction 0.49 and steps to 20 at 0.5.
// set_fraction 1 also moves the position that next and previous use, so next then wraps to 10 and
// previous returns to 30, while next FALSE sends nothing. With lists of unequal length the shorter
// counts: two keys and three values make 2 the last value. PositionInterpolator2D at 0.25 gives a
// quarter of (2, 4), which is (0.5, 1), and fraction 3 is held at the last key.
INSTANTIATE_TEST_SUITE_P(
    X3d, EventUtilities,
    testing::Values(
        UtilityCase{"BooleanFilterSplitsAndNegates", "BooleanFilter {}",
                    {{"set_boolean", true}, {"set_boolean", false}},
                    {{"inputTrue", true}, {"inputNegate", false}, {"inputFalse", false}, {"inputNegate", true}}},
        UtilityCase{"BooleanToggleFlipsOnTrueOnly", "BooleanToggle { toggle TRUE }",
                    {{"set_boolean", true}, {"set_boolean", false}, {"set_boolean", true}},
                    {{"toggle", false}, {"toggle", true}}},
        UtilityCase{"BooleanTriggerOnAnyTime", "BooleanTrigger {}",
                    {{"set_triggerTime", kTime(3)}, {"set_triggerTime", kTime(-1)}},
                    {{"triggerTrue", true}, {"triggerTrue", true}}},
        UtilityCase{"IntegerTriggerSendsItsKeyOnTrue", "IntegerTrigger { integerKey 4 }",
                    {{"set_boolean", true}, {"set_boolean", false}, {"set_integerKey", std::int32_t(7)},
                     {"set_boolean", true}},
                    {{"triggerValue", std::int32_t(4)}, {"integerKey", std::int32_t(7)}, {"triggerValue", std::int32_t(7)}}},
        UtilityCase{"IntegerTriggerDefaultKey", "IntegerTrigger {}", {{"set_boolean", true}},
                    {{"triggerValue", std::int32_t(-1)}}},
        UtilityCase{"TimeTriggerSendsTheTimeOfTheEvent", "TimeTrigger {}",
                    {{"set_boolean", false}, {"set_boolean", true}},
                    {{"triggerTime", kTime(6)}, {"triggerTime", kTime(7)}}},
        UtilityCase{"IntegerSequencerSteps", "IntegerSequencer { key [0 0.5 1] keyValue [10 20 30] }",
                    {{"set_fraction", -1.f}, {"set_fraction", 0.49f}, {"set_fraction", 0.5f}, {"set_fraction", 2.f}},
                    {{"value_changed", std::int32_t(10)}, {"value_changed", std::int32_t(10)},
                     {"value_changed", std::int32_t(20)}, {"value_changed", std::int32_t(30)}}},
        UtilityCase{"IntegerSequencerNextAndPreviousWrap", "IntegerSequencer { key [0 0.5 1] keyValue [10 20 30] }",
                    {{"next", true}, {"next", true}, {"next", false}, {"set_fraction", 1.f}, {"next", true},
                     {"previous", true}},
                    {{"value_changed", std::int32_t(10)}, {"value_changed", std::int32_t(20)},
                     {"value_changed", std::int32_t(30)}, {"value_changed", std::int32_t(10)},
                     {"value_changed", std::int32_t(30)}}},
        UtilityCase{"PreviousBeforeAnyStepStartsAtTheEnd", "IntegerSequencer { key [0 1] keyValue [1 2 3] }",
                    {{"previous", true}}, {{"value_changed", std::int32_t(2)}}},
        UtilityCase{"BooleanSequencerUsesTheShorterList", "BooleanSequencer { key [0 0.25 0.75] keyValue [TRUE FALSE] }",
                    {{"set_fraction", 0.3f}, {"set_fraction", 0.9f}, {"next", true}},
                    {{"value_changed", false}, {"value_changed", false}, {"value_changed", true}}},
        UtilityCase{"SequencerWithoutKeysIsSilent", "BooleanSequencer { keyValue [TRUE] }",
                    {{"set_fraction", 0.5f}, {"next", true}}, {}},
        UtilityCase{"PositionInterpolator2D", "PositionInterpolator2D { key [0 1] keyValue [0 0, 2 4] }",
                    {{"set_fraction", 0.25f}, {"set_fraction", 3.f}},
                    {{"value_changed", vrml::Vec2f{0.5f, 1}}, {"value_changed", vrml::Vec2f{2, 4}}}},
        UtilityCase{"CoordinateInterpolator2D",
                    "CoordinateInterpolator2D { key [0 1] keyValue [0 0, 1 1,  2 0, 3 3] }",
                    {{"set_fraction", 0.5f}},
                    {{"value_changed", std::vector<vrml::Vec2f>{{1, 0}, {2, 2}}}}}),
    [](const testing::TestParamInfo<UtilityCase> &i) { return std::string(i.param.name); });

// The event sent to Tog takes the sensor's place. Tog flips from FALSE to TRUE, F passes that on
// as inputTrue, It answers with its key 1, and the Switch goes from -1 to 1.
TEST(EventUtilitiesRoutes, ATouchDrivesASwitchWithoutAScript)
{
    // The use these nodes were made for: sensor -> trigger -> whichChoice.
    World w("#X3D V3.3 utf8\nPROFILE Immersive\n"
            "DEF Sw Switch { whichChoice -1 children [ Group {} Group {} ] }\n"
            "DEF Tog BooleanToggle {}\nDEF Seq IntegerSequencer { key [0 0.5] keyValue [0 1] }\n"
            "DEF F BooleanFilter {}\nDEF It IntegerTrigger { integerKey 1 }\n"
            "ROUTE Tog.toggle_changed TO F.set_boolean\nROUTE F.inputTrue TO It.set_boolean\n"
            "ROUTE It.triggerValue TO Sw.whichChoice\n",
            "/tmp/test.x3dv");
    w.rt->advance(1);
    w.rt->sendEvent(w.def("Tog"), "set_boolean", true);
    // No advance() comes in between: the whole chain has run by the time sendEvent returns.
    EXPECT_EQ(w.def("Sw")->sfInt32(vrml::Switch::whichChoice), 1);
}

// An unknown type does not make the read throw: the node is left out and a single diagnostic tells
// of it.
TEST(EventUtilitiesRoutes, Vrml97WorldsDoNotKnowThem)
{
    auto s = vrml::readString("#VRML V2.0 utf8\nBooleanToggle {}\n", "/tmp/t.wrl");
    EXPECT_TRUE(s->roots.empty());
    ASSERT_EQ(s->diagnostics.size(), 1u);
    EXPECT_NE(s->diagnostics[0].message.find("unknown node type"), std::string::npos);
}

} // namespace
