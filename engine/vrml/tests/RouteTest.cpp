// ROUTE checks: nodes, fields, directions, exposedField event names, types.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

const char *kNodes = R"(
DEF TS TimeSensor {}
DEF PI PositionInterpolator {}
DEF T Transform {}
DEF S Script { eventIn SFFloat f eventOut SFVec3f v }
)";

TEST(Route, ValidRoutesResolveToFieldIndices)
{
    auto scene = world(std::string(kNodes) + R"(
        ROUTE TS.fraction_changed TO PI.set_fraction
        ROUTE PI.value_changed TO T.set_translation
        ROUTE T.translation_changed TO T.scale
        ROUTE TS.fraction_changed TO S.f
        ROUTE S.v TO T.set_center)");
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    ASSERT_EQ(scene->routes.size(), 5u);
    const Route &r = scene->routes[1];
    EXPECT_EQ(r.from, scene->findDef("PI"));
    EXPECT_EQ(r.fromField, PositionInterpolator::value_changed);
    EXPECT_EQ(r.to, scene->findDef("T"));
    EXPECT_EQ(r.toField, Transform::translation);
    EXPECT_EQ(scene->routes[2].fromField, Transform::translation);
    EXPECT_EQ(scene->routes[2].toField, Transform::scale);
    EXPECT_EQ(scene->routes[4].fromField, static_cast<FieldIndex>(scene->findDef("S")->type().find("v")));
}

TEST(Route, BadRoutesAreDroppedWithAWarning)
{
    struct Case {
        const char *route;
        const char *message;
    } cases[] = {
        {"ROUTE X.a TO T.set_translation", "no node named 'X'"},
        {"ROUTE TS.nothing TO PI.set_fraction", "no eventOut 'nothing'"},
        {"ROUTE TS.set_enabled TO T.set_translation", "no eventOut 'set_enabled'"},
        {"ROUTE TS.fraction_changed TO PI.value_changed", "no eventIn 'value_changed'"},
        {"ROUTE T.bboxSize TO T.set_scale", "no eventOut 'bboxSize'"},
        {"ROUTE TS.fraction_changed TO T.set_translation", "types differ (SFFloat to SFVec3f)"},
        {"ROUTE S.v TO S.f", "types differ"},
    };
    for (const Case &c : cases) {
        auto scene = world(std::string(kNodes) + c.route);
        EXPECT_TRUE(scene->routes.empty()) << c.route;
        EXPECT_EQ(scene->errorCount(), 0u) << c.route;
        EXPECT_TRUE(hasMessage(*scene, c.message)) << c.route << "\n" << allMessages(*scene);
    }
}

TEST(Route, MalformedRouteIsASyntaxErrorAndReadingGoesOn)
{
    auto scene = world(std::string(kNodes) + "ROUTE TS fraction_changed TO PI.set_fraction\nShape {}");
    EXPECT_GE(scene->errorCount(), 1u);
    EXPECT_TRUE(scene->roots.back()->is<Shape>()) << allMessages(*scene);
}

} // namespace
