// Pointing-device sensors driven by synthetic pick rays.
#include "World.h"

#include <cmath>

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace {

Ray down(float x, float y) { return {{x, y, 10}, {0, 0, -1}}; }

TEST(PointerSensors, TouchSensorOverActiveTouchTimeAndHitOutputs)
{
    // The sensor's parent is translated: hit outputs are in the sensor's coordinates.
    World w(R"(
        DEF G Transform { translation 10 0 0 children [
            DEF TS TouchSensor {}
            Shape { geometry Box { size 2 2 2 } }
        ] }
        Shape { geometry Box { size 1 1 1 } }   # not under the sensor
    )");
    w.rt->advance(50);
    auto ts = w.def("TS");
    auto r = w.rt->pointer(down(10.5f, 0.5f), false);
    EXPECT_TRUE(r.hit);
    EXPECT_TRUE(r.overSensor);
    EXPECT_TRUE(ts->sfBool(vrml::TouchSensor::isOver));
    EXPECT_EQ(ts->sfVec3f(vrml::TouchSensor::hitPoint_changed), (vrml::Vec3f{0.5f, 0.5f, 1}));
    EXPECT_EQ(ts->sfVec3f(vrml::TouchSensor::hitNormal_changed), (vrml::Vec3f{0, 0, 1}));
    auto tc = ts->sfVec2f(vrml::TouchSensor::hitTexCoord_changed);
    EXPECT_NEAR(tc.x, 0.75f, 1e-5);
    EXPECT_NEAR(tc.y, 0.75f, 1e-5);

    w.rt->advance(51);
    w.rt->pointer(down(10.5f, 0.5f), true);
    EXPECT_TRUE(ts->sfBool(vrml::TouchSensor::isActive));
    w.rt->advance(52);
    w.rt->pointer(down(10.2f, 0.5f), false);
    EXPECT_FALSE(ts->sfBool(vrml::TouchSensor::isActive));
    EXPECT_DOUBLE_EQ(ts->sfTime(vrml::TouchSensor::touchTime), 52);

    // Geometry that is not a descendant of the sensor's group does not trigger it.
    r = w.rt->pointer(down(0, 0), false);
    EXPECT_TRUE(r.hit);
    EXPECT_FALSE(r.overSensor);
    EXPECT_FALSE(ts->sfBool(vrml::TouchSensor::isOver));

    // Pressed on, released off: isActive goes FALSE without a touchTime.
    w.rt->pointer(down(10, 0), false);
    w.rt->pointer(down(10, 0), true);
    w.rt->advance(60);
    w.rt->pointer(down(0, 0), false);
    EXPECT_FALSE(ts->sfBool(vrml::TouchSensor::isActive));
    EXPECT_DOUBLE_EQ(ts->sfTime(vrml::TouchSensor::touchTime), 52);
}

TEST(PointerSensors, LowestSensorsWinAndDisabledOnesAreSkipped)
{
    World w(R"(
        Group { children [
            DEF Outer TouchSensor {}
            Group { children [
                DEF Inner TouchSensor {}
                Shape { geometry Box {} }
            ] }
            Group { children [
                DEF Off TouchSensor { enabled FALSE }
                Transform { translation 5 0 0 children Shape { geometry Box {} } }
            ] }
        ] }
    )");
    w.rt->advance(1);
    w.rt->pointer(down(0, 0), false);
    EXPECT_TRUE(w.def("Inner")->sfBool(vrml::TouchSensor::isOver));
    EXPECT_FALSE(w.def("Outer")->sfBool(vrml::TouchSensor::isOver));
    // Under a disabled sensor the search goes on upwards.
    w.rt->pointer(down(5, 0), false);
    EXPECT_TRUE(w.def("Outer")->sfBool(vrml::TouchSensor::isOver));
    EXPECT_FALSE(w.def("Off")->sfBool(vrml::TouchSensor::isOver));
    EXPECT_FALSE(w.def("Inner")->sfBool(vrml::TouchSensor::isOver));
}

TEST(PointerSensors, PlaneSensorTranslatesClampsAndKeepsOffset)
{
    World w(R"(
        Group { children [
            DEF PS PlaneSensor { minPosition -1 0 maxPosition 3 0 }
            Shape { geometry Box { size 10 10 2 } }
        ] }
    )");
    w.rt->advance(1);
    auto ps = w.def("PS");
    w.rt->pointer(down(0, 0), false);
    w.rt->pointer(down(0, 0), true);
    EXPECT_TRUE(ps->sfBool(vrml::PlaneSensor::isActive));
    w.rt->pointer(down(2, 4), true);
    // y is pinned to 0 (min == max), x moves freely inside [-1, 3].
    EXPECT_EQ(ps->sfVec3f(vrml::PlaneSensor::translation_changed), (vrml::Vec3f{2, 0, 0}));
    EXPECT_EQ(ps->sfVec3f(vrml::PlaneSensor::trackPoint_changed), (vrml::Vec3f{2, 4, 1}));
    w.rt->pointer(down(7, 0), true);
    EXPECT_EQ(ps->sfVec3f(vrml::PlaneSensor::translation_changed).x, 3);
    w.rt->pointer(down(7, 0), false);
    EXPECT_FALSE(ps->sfBool(vrml::PlaneSensor::isActive));
    EXPECT_EQ(ps->sfVec3f(vrml::PlaneSensor::offset), (vrml::Vec3f{3, 0, 0})); // autoOffset
    // The next drag starts from the offset.
    w.rt->pointer(down(0, 0), true);
    w.rt->pointer(down(-2, 0), true);
    EXPECT_EQ(ps->sfVec3f(vrml::PlaneSensor::translation_changed).x, 1);
    w.rt->pointer(down(-2, 0), false);
}

TEST(PointerSensors, SphereSensorRotatesAboutItsCentre)
{
    World w(R"(
        Group { children [
            DEF SS SphereSensor {}
            Shape { geometry Box { size 2 2 2 } }
        ] }
    )");
    w.rt->advance(1);
    auto ss = w.def("SS");
    // Press on the front face centre (0 0 1): the sphere has radius 1.
    w.rt->pointer(down(0, 0), true);
    // Drag to a ray grazing x = sin(30 deg): the point on the sphere is 30 degrees round Y.
    const float s30 = 0.5f;
    w.rt->pointer(down(s30, 0), true);
    auto rot = ss->sfRotation(vrml::SphereSensor::rotation_changed).axisAngle();
    Vec3 moved = rot.quat().rotate({0, 0, 1});
    EXPECT_NEAR(moved.x, s30, 1e-4);
    EXPECT_NEAR(moved.z, std::sqrt(1 - s30 * s30), 1e-4);
    auto tp = ss->sfVec3f(vrml::SphereSensor::trackPoint_changed);
    EXPECT_NEAR(std::sqrt(tp.x * tp.x + tp.y * tp.y + tp.z * tp.z), 1, 1e-4);
    w.rt->pointer(down(s30, 0), false);
    EXPECT_NEAR(ss->sfRotation(vrml::SphereSensor::offset).angle, float(M_PI / 6), 1e-4);
}

TEST(PointerSensors, CylinderSensorTurnsAboutYWithLimitsAndDiskMode)
{
    World w(R"(
        Group { children [
            DEF CS CylinderSensor { minAngle 0 maxAngle 1 }
            Shape { geometry Box { size 2 2 2 } }
        ] }
    )");
    w.rt->advance(1);
    auto cs = w.def("CS");
    // Side view (ray along -Z, perpendicular to the axis): cylinder of radius 1 through the hit.
    w.rt->pointer({{0, 0, 10}, {0, 0, -1}}, true);
    w.rt->pointer({{std::sin(0.5f), 0, 10}, {0, 0, -1}}, true);
    auto r = cs->sfRotation(vrml::CylinderSensor::rotation_changed);
    EXPECT_EQ(r.y, 1);
    EXPECT_NEAR(r.angle, 0.5f, 1e-4);
    w.rt->pointer({{0.999f, 0, 10}, {0, 0, -1}}, true);
    EXPECT_LE(cs->sfRotation(vrml::CylinderSensor::rotation_changed).angle, 1.f); // clamped at maxAngle
    w.rt->pointer({{0.999f, 0, 10}, {0, 0, -1}}, false);
    EXPECT_NEAR(cs->sfFloat(vrml::CylinderSensor::offset), 1.f, 1e-4);

    // From above (along the axis) the sensor acts as a disk: a quarter turn of the pointer
    // round the axis is a quarter turn, limits aside.
    World d(R"(
        Group { children [
            DEF CS CylinderSensor {}
            Shape { geometry Box { size 4 2 4 } }
        ] }
    )");
    d.rt->advance(1);
    auto ds = d.def("CS");
    d.rt->pointer({{0, 10, 1}, {0, -1, 0}}, true);
    d.rt->pointer({{1, 10, 0}, {0, -1, 0}}, true);
    EXPECT_NEAR(ds->sfRotation(vrml::CylinderSensor::rotation_changed).angle, float(M_PI / 2), 1e-4);
}

TEST(PointerSensors, AnchorReportsItselfAndActivatesOnClick)
{
    World w(R"(
        Anchor { url "other.wrl#v2" description "Go elsewhere" parameter "target=_self"
                 children Shape { geometry Box {} } }
    )");
    w.rt->advance(1);
    auto r = w.rt->pointer(down(0, 0), false);
    ASSERT_TRUE(r.anchor);
    EXPECT_TRUE(r.overSensor);
    EXPECT_EQ(r.anchorDescription, "Go elsewhere");
    EXPECT_EQ(r.anchorUrl, (std::vector<std::string>{"other.wrl#v2"}));
    EXPECT_EQ(r.anchorParameter, (std::vector<std::string>{"target=_self"}));
    EXPECT_FALSE(r.anchorActivated);
    w.rt->pointer(down(0, 0), true);
    r = w.rt->pointer(down(0.1f, 0), false);
    EXPECT_TRUE(r.anchorActivated);
    // Press off the Anchor, release on it: no activation.
    w.rt->pointer(down(5, 5), true);
    r = w.rt->pointer(down(0, 0), false);
    EXPECT_FALSE(r.anchorActivated);
}

} // namespace
