// ROUTEs, cascades, loop breaking, fan-in/out, IS forwarding, bindables, animation chains.
#include "World.h"

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace {

// Checks how events travel through a running world: ROUTE fan-out and fan-in, loops, TimeSensor
// chains, PROTO interfaces, bindable stacks and changes to children. The tests build a small world
// from text, run a first frame with advance(), then send events and read the fields back.
// sendEvent finishes its cascade before it returns, so most results are read without another
// frame; the clock tests are the ones that step time. Log records each event as "name.field" for
// tests that count events, and has to be attached before the events it should see.
struct Log {
    std::vector<std::string> events;
    void attach(Runtime &rt)
    {
        // The observer keeps a pointer to this Log, so the Log must not move or go away while the
        // runtime can still send. Nodes without a DEF name are logged by type name.
        rt.setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &, double) {
            events.push_back((n.name().empty() ? n.typeName() : n.name()) + "." + n.type().field(f).name);
        });
    }
    // Matches the whole text, so an exposed field is counted as "B.translation", not
    // "B.translation_changed".
    int count(const std::string &e) const { return int(std::count(events.begin(), events.end(), e)); }
};

TEST(Events, ExposedFieldSetsValueAndEmitsChangedThroughFanOut)
{
    World w(R"(
        DEF A Transform {}
        DEF B Transform {}
        DEF C Transform {}
        ROUTE A.translation_changed TO B.set_translation
        ROUTE A.translation_changed TO C.translation
    )");
    Log log;
    log.attach(*w.rt);
    w.rt->advance(1);
    auto b = w.def("B");
    // Taken after the first frame, so a higher version can only come from the event sent below.
    const auto v0 = b->version();
    ASSERT_TRUE(w.rt->sendEvent(w.def("A"), "set_translation", vrml::Vec3f{1, 2, 3}));
    EXPECT_EQ(w.vec3("A", "translation"), (vrml::Vec3f{1, 2, 3}));
    EXPECT_EQ(w.vec3("B", "translation"), (vrml::Vec3f{1, 2, 3}));
    EXPECT_EQ(w.vec3("C", "translation"), (vrml::Vec3f{1, 2, 3}));
    EXPECT_GT(b->version(), v0); // the renderer sees the change by version
    // The two ROUTEs name their target set_translation and translation; both reach the same
    // exposed field, and B sends just one event for it.
    EXPECT_EQ(log.count("B.translation"), 1);
    // Wrong type or a non-eventIn are refused.
    EXPECT_FALSE(w.rt->sendEvent(w.def("A"), "set_translation", 1.f));
    // The value has the right type here. It is refused because bboxSize takes no events.
    EXPECT_FALSE(w.rt->sendEvent(w.def("A"), "bboxSize", vrml::Vec3f{}));
}

TEST(Events, LoopsAreBrokenAtOneEventPerEventOutPerTimestamp)
{
    // A and B feed each other: one event each, then the cascade ends.
    World w(R"(
        DEF A Transform {}
        DEF B Transform {}
        ROUTE A.translation_changed TO B.set_translation
        ROUTE B.translation_changed TO A.set_translation
    )");
    Log log;
    log.attach(*w.rt);
    w.rt->advance(1);
    // A sends its change to B, B sends its own back to A, and A, having already sent in this
    // cascade, stays silent. Without that rule the two would feed each other forever.
    w.rt->sendEvent(w.def("A"), "set_translation", vrml::Vec3f{5, 0, 0});
    EXPECT_EQ(log.count("A.translation"), 1);
    EXPECT_EQ(log.count("B.translation"), 1);
    // A new cascade may send again.
    w.rt->sendEvent(w.def("A"), "set_translation", vrml::Vec3f{6, 0, 0});
    // The log adds up over the test: one event from each cascade. Time has not moved since the
    // first one, so it is the new sendEvent that lets A send again, not a new timestamp.
    EXPECT_EQ(log.count("A.translation"), 2);
    EXPECT_EQ(w.vec3("B", "translation"), (vrml::Vec3f{6, 0, 0}));
}

TEST(Events, FanInTakesEveryEventAndRoutesChangeAtRunTime)
{
    World w(R"(
        DEF S1 ScalarInterpolator { key [0 1] keyValue [0 10] }
        DEF S2 ScalarInterpolator { key [0 1] keyValue [100 200] }
        DEF M Material {}
        ROUTE S1.value_changed TO M.set_transparency
        ROUTE S2.value_changed TO M.set_shininess
    )");
    w.rt->advance(1);
    w.rt->sendEvent(w.def("S1"), "set_fraction", 0.5f);
    // Half of 0 to 10. The value is not clamped to the 0 to 1 of a real transparency, which lets
    // the interpolator's numbers be read back from the Material.
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 5);
    // Fan-in: a second source into the same eventIn.
    ASSERT_TRUE(w.rt->addRoute(w.def("S2"), "value_changed", w.def("M"), "set_transparency"));
    w.rt->sendEvent(w.def("S2"), "set_fraction", 0.25f);
    // A quarter of the way from 100 to 200 is 125. The new ROUTE and the one from the file both
    // deliver it, each to its own field.
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 125);
    EXPECT_FLOAT_EQ(w.sfFloat("M", "shininess"), 125);
    w.rt->sendEvent(w.def("S1"), "set_fraction", 1.f);
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 10);
    // Removed: S1 no longer drives M.
    ASSERT_TRUE(w.rt->deleteRoute(w.def("S1"), "value_changed", w.def("M"), "transparency"));
    w.rt->sendEvent(w.def("S1"), "set_fraction", 0.f);
    // S1 still computes 0 for this fraction, but M keeps the 10 it had before.
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 10);
    // Mismatched types or directions are refused.
    EXPECT_FALSE(w.rt->addRoute(w.def("S1"), "value_changed", w.def("M"), "set_diffuseColor"));
    // Both ends are floats, so the types agree; what is refused is a set_ name used as the source.
    EXPECT_FALSE(w.rt->addRoute(w.def("M"), "set_shininess", w.def("S1"), "set_fraction"));
}

TEST(Events, TimeSensorDrivesInterpolatorChainEachFrame)
{
    World w(R"(
        DEF T Transform { children Shape { geometry Box {} } }
        DEF Clock TimeSensor { cycleInterval 4 loop TRUE }
        DEF P PositionInterpolator { key [0 1] keyValue [0 0 0, 8 0 0] }
        DEF O OrientationInterpolator { key [0 1] keyValue [0 1 0 0, 0 1 0 3] }
        ROUTE Clock.fraction_changed TO P.set_fraction
        ROUTE Clock.fraction_changed TO O.set_fraction
        ROUTE P.value_changed TO T.set_translation
        ROUTE O.value_changed TO T.set_rotation
    )");
    // startTime 0 in 1970: a loop under way; at t = 1001 the fraction is 0.25.
    w.rt->advance(1001);
    // 1001 is 250 cycles of 4 s and 1 s more, so the fraction is 0.25 and x is a quarter of 8.
    EXPECT_NEAR(w.vec3("T", "translation").x, 2, 1e-4);
    auto t = w.def("T");
    // Both keys share the y axis, so only the angle is interpolated: a quarter of 3 is 0.75.
    EXPECT_NEAR(t->sfRotation(vrml::Transform::rotation).angle, 0.75f, 1e-4);
    w.rt->advance(1003);
    // 3 s into the cycle the fraction is 0.75, and 0.75 of 8 is 6.
    EXPECT_NEAR(w.vec3("T", "translation").x, 6, 1e-4);
}

TEST(Events, TimeSensorStartedByEventRunsOnceAndIgnoresRestartWhileActive)
{
    World w(R"(
        DEF Clock TimeSensor { cycleInterval 2 }
        DEF S ScalarInterpolator { key [0 1] keyValue [0 1] }
        DEF M Material {}
        ROUTE Clock.fraction_changed TO S.set_fraction
        ROUTE S.value_changed TO M.set_transparency
    )");
    Log log;
    log.attach(*w.rt);
    w.rt->advance(100);
    // With startTime 0 and no loop, the 2 s run ended long before t = 100, so the clock does not
    // start by itself.
    EXPECT_EQ(log.count("Clock.isActive"), 0);
    w.rt->sendEvent(w.def("Clock"), "set_startTime", vrml::timeValue(100.0));
    w.rt->advance(101);
    // One second into a 2 s cycle gives 0.5, and S maps 0 to 1 onto itself.
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 0.5f);
    // Ignored while active: the run keeps its original start.
    w.rt->sendEvent(w.def("Clock"), "set_startTime", vrml::timeValue(101.0));
    EXPECT_DOUBLE_EQ(w.def("Clock")->sfTime(vrml::TimeSensor::startTime), 100.0);
    w.rt->advance(103);
    // The run ended at 102, between two frames. The first frame after the end still sends fraction
    // 1, so an animation finishes on its last key and not at 0.5.
    EXPECT_FLOAT_EQ(w.sfFloat("M", "transparency"), 1.f);
    EXPECT_EQ(log.count("Clock.isActive"), 2); // TRUE then FALSE
    EXPECT_FALSE(w.def("Clock")->sfBool(vrml::TimeSensor::isActive));
}

TEST(Events, ProtoInterfaceForwardsInAndOut)
{
    World w(R"(
        PROTO Mover [ eventIn SFFloat go  eventOut SFVec3f moved  exposedField SFColor tint 1 0 0 ] {
            Group { children [
                DEF Inner Transform {}
                Shape { appearance Appearance { material Material { diffuseColor IS tint } } }
            ] }
            DEF PI PositionInterpolator { key [0 1] keyValue [0 0 0, 0 10 0] set_fraction IS go value_changed IS moved }
        }
        DEF M Mover {}
        DEF Out Transform {}
        ROUTE M.moved TO Out.set_translation
    )");
    w.rt->advance(1);
    ASSERT_TRUE(w.rt->sendEvent(w.def("M"), "go", 0.5f));
    // go reaches the inner interpolator's set_fraction, half of (0, 10, 0) comes out as moved, and
    // the outer ROUTE carries it to Out, all in one cascade.
    EXPECT_EQ(w.vec3("Out", "translation"), (vrml::Vec3f{0, 5, 0}));
    // An exposedField IS reaches the inner node too.
    ASSERT_TRUE(w.rt->sendEvent(w.def("M"), "set_tint", vrml::ColorRGB{0, 0, 1}));
    const vrml::ProtoInstance *pi = w.def("M")->protoInstance();
    ASSERT_TRUE(pi);
    // The indexes follow the PROTO's source order: the Group is the first body node, and the Shape
    // is its second child, after Inner. Reordering the text above breaks this walk.
    const vrml::Node *group = pi->body[0].get();
    const vrml::Node *shape = group->mfNode(vrml::Group::children)[1].get();
    const vrml::Node *mat = shape->sfNode(vrml::Shape::appearance)->sfNode(vrml::Appearance::material).get();
    EXPECT_EQ(mat->sfColor(vrml::Material::diffuseColor), (vrml::ColorRGB{0, 0, 1}));
}

TEST(Events, BindablesStackAndTheFirstIsBoundAtStart)
{
    World w(R"(
        DEF V1 Viewpoint { description "one" }
        DEF V2 Viewpoint { description "two" }
        DEF NI NavigationInfo { avatarSize [0.5 2 0.3] }
    )");
    std::vector<std::string> changes;
    // Set before the first advance(), because that frame already binds V1 and NI. The node can be
    // null, which the log shows as "null".
    w.rt->onBindChanged = [&](vrml::NodeKind, const vrml::NodePtr &n) { changes.push_back(n ? n->name() : "null"); };
    w.rt->advance(5);
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.def("V1"));
    EXPECT_TRUE(w.def("V1")->sfBool(vrml::Viewpoint::isBound));
    // The first number of avatarSize is the radius, here taken from NI, which was bound at the
    // start.
    EXPECT_FLOAT_EQ(w.rt->avatarSize().radius, 0.5f);
    w.rt->bind(w.def("V2"));
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.def("V2"));
    EXPECT_FALSE(w.def("V1")->sfBool(vrml::Viewpoint::isBound));
    // bind() takes no time of its own, so bindTime is that of the last frame, 5.
    EXPECT_DOUBLE_EQ(w.def("V2")->sfTime(vrml::Viewpoint::bindTime), 5);
    // Unbinding the top returns to the one below.
    w.rt->sendEvent(w.def("V2"), "set_bind", false);
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), w.def("V1"));
    EXPECT_TRUE(w.def("V1")->sfBool(vrml::Viewpoint::isBound));
    // One call per new top of a stack: V1 and NI at the start, V2 when bound, then V1 again once
    // V2 is off. V1 being covered by V2 gives no call of its own.
    EXPECT_EQ(changes, (std::vector<std::string>{"V1", "NI", "V2", "V1"}));
}

TEST(Events, AddAndRemoveChildrenAndSetEventInsOfPlainFields)
{
    World w(R"(
        DEF G Group {}
        Switch { choice DEF B Shape { geometry Box {} } }  # defined, not drawn
        DEF F IndexedFaceSet { coordIndex [0 1 2 -1] }
    )");
    w.rt->advance(1);
    auto g = w.def("G");
    w.rt->sendEvent(g, "addChildren", std::vector<vrml::NodePtr>{w.def("B")});
    w.rt->sendEvent(g, "addChildren", std::vector<vrml::NodePtr>{w.def("B")}); // no duplicate
    EXPECT_EQ(g->mfNode(vrml::Group::children).size(), 1u);
    // The new child is pickable right away.
    auto hit = w.rt->pick({{0, 0, 10}, {0, 0, -1}});
    ASSERT_TRUE(hit);
    // The default Box is 2 units deep and centred on the origin, so a ray from z = 10 meets its
    // front face at 1.
    EXPECT_NEAR(hit->point.z, 1, 1e-5);
    w.rt->sendEvent(g, "removeChildren", std::vector<vrml::NodePtr>{w.def("B")});
    EXPECT_TRUE(g->mfNode(vrml::Group::children).empty());
    // No frame has passed since the removal: pick() has to notice changed children by itself.
    EXPECT_FALSE(w.rt->pick({{0, 0, 10}, {0, 0, -1}}));
    // set_coordIndex writes the plain field coordIndex.
    w.rt->sendEvent(w.def("F"), "set_coordIndex", std::vector<std::int32_t>{3, 4, 5, -1});
    EXPECT_EQ(w.def("F")->mfInt32(vrml::IndexedFaceSet::coordIndex), (std::vector<std::int32_t>{3, 4, 5, -1}));
}

} // namespace
