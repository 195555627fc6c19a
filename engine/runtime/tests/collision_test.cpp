// Avatar collision, gravity and step climbing against scene geometry.
#include "World.h"

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace {

// A floor (top at y = 0), a wall at x = 5, a low step and a tall block.
const char *kRoom = R"(
    Transform { translation 0 -0.5 0 children Shape { geometry Box { size 40 1 40 } } }
    DEF WallGroup Collision { children Transform { translation 5 2 0 children Shape { geometry Box { size 1 4 40 } } } }
    Transform { translation 0 0.2 -5 children Shape { geometry Box { size 4 0.4 4 } } }
    Transform { translation -5 1 0 children Shape { geometry Box { size 1 2 1 } } }
    Collision { collide FALSE children Transform { translation 0 1 5 children Shape { geometry Box { size 4 4 1 } } } }
    Collision { proxy Shape { geometry Box { size 1 1 1 } }
                children Transform { translation 0 1 10 children Shape { geometry Box { size 4 4 1 } } } }
)";

TEST(Collision, FlyStopsAtWallsAtAvatarRadius)
{
    World w(kRoom);
    w.rt->advance(1);
    AvatarSize a; // radius 0.25
    auto r = w.rt->constrainMove({0, 2, 0}, {10, 2, 0}, a, MoveMode::Fly);
    EXPECT_TRUE(r.collided);
    EXPECT_NEAR(r.position.x, 4.5f - a.radius, 0.02f);
    EXPECT_GT(w.def("WallGroup")->sfTime(vrml::Collision::collideTime), 0); // collideTime sent
    // A sideways move along the wall slides instead of sticking.
    r = w.rt->constrainMove({4.2f, 2, 0}, {4.6f, 2, 3}, a, MoveMode::Fly);
    EXPECT_NEAR(r.position.z, 3, 0.02f);
    EXPECT_LE(r.position.x, 4.5f - a.radius + 0.01f);
    // Free space: the move is taken as asked.
    r = w.rt->constrainMove({0, 2, 0}, {1, 3, 1}, a, MoveMode::Fly);
    EXPECT_FALSE(r.collided);
    EXPECT_EQ(r.position, (Vec3{1, 3, 1}));
}

TEST(Collision, CollideFalseAndProxyDecideWhatBlocks)
{
    World w(kRoom);
    w.rt->advance(1);
    AvatarSize a;
    // collide FALSE: walk straight through the block at z = 5.
    auto r = w.rt->constrainMove({0, 1.6f, 3}, {0, 1.6f, 7}, a, MoveMode::Fly);
    EXPECT_NEAR(r.position.z, 7, 1e-4);
    // The proxy (a unit box at the origin of its Collision) blocks, not the drawn children.
    r = w.rt->constrainMove({0, 0.3f, 8}, {0, 0.3f, 12}, a, MoveMode::Fly);
    EXPECT_NEAR(r.position.z, 12, 1e-4);
    r = w.rt->constrainMove({0, 0.3f, 3}, {0, 0.3f, 0}, a, MoveMode::Fly);
    EXPECT_TRUE(r.collided);
    EXPECT_NEAR(r.position.z, 0.5f + a.radius, 0.02f);
    // Proxies are never picked.
    auto hit = w.rt->pick({{0, 0.3f, 3}, {0, 0, -1}});
    ASSERT_TRUE(hit);
    EXPECT_LT(hit->point.z, -2.9f); // went past the proxy to the step at z = -3
}

TEST(Collision, WalkFollowsTheFloorAndClimbsOnlySteps)
{
    World w(kRoom);
    w.rt->advance(1);
    AvatarSize a; // height 1.6, step 0.75
    // Falls to standing height over the floor.
    auto r = w.rt->constrainMove({0, 5, 0}, {0, 5, 1}, a, MoveMode::Walk);
    EXPECT_TRUE(r.onGround);
    EXPECT_NEAR(r.position.y, 1.6f, 1e-4);
    // Onto the 0.4 high step.
    r = w.rt->constrainMove({0, 1.6f, -2}, {0, 1.6f, -4}, a, MoveMode::Walk);
    EXPECT_NEAR(r.position.y, 2.0f, 1e-4);
    EXPECT_NEAR(r.position.z, -4, 1e-3);
    // The 2 m block is a wall, not a step.
    r = w.rt->constrainMove({-3, 1.6f, 0}, {-5, 1.6f, 0}, a, MoveMode::Walk);
    EXPECT_TRUE(r.collided);
    EXPECT_GT(r.position.x, -4.5f);
    EXPECT_NEAR(r.position.y, 1.6f, 1e-4);
}

TEST(Collision, ProximityAndVisibilitySensorsFollowTheViewer)
{
    World w(R"(
        Transform { translation 10 0 0 children [
            DEF Prox ProximitySensor { size 4 4 4 }
            DEF Vis VisibilitySensor { size 1 1 1 }
        ] }
    )");
    ViewerState v;
    v.position = {0, 0, 10};
    w.rt->setViewer(v);
    w.rt->advance(1);
    auto prox = w.def("Prox"), vis = w.def("Vis");
    EXPECT_FALSE(prox->sfBool(vrml::ProximitySensor::isActive));
    EXPECT_FALSE(vis->sfBool(vrml::VisibilitySensor::isActive)); // 45 degrees off to the side
    // Step inside the box, looking along -Z: position is in the sensor's coordinates.
    v.position = {11.9f, 0.5f, 1};
    w.rt->setViewer(v);
    w.rt->advance(2);
    EXPECT_TRUE(prox->sfBool(vrml::ProximitySensor::isActive));
    EXPECT_DOUBLE_EQ(prox->sfTime(vrml::ProximitySensor::enterTime), 2);
    auto pos = prox->sfVec3f(vrml::ProximitySensor::position_changed);
    EXPECT_NEAR(pos.x, 1.9f, 1e-5);
    EXPECT_NEAR(pos.y, 0.5f, 1e-5);
    EXPECT_NEAR(pos.z, 1, 1e-5);
    // Turned to look at the VisibilitySensor's box (at 10 0 0, i.e. along -X from here).
    v.orientation = Quat::fromAxisAngle({0, 1, 0}, float(M_PI / 2));
    w.rt->setViewer(v);
    w.rt->advance(3);
    EXPECT_TRUE(vis->sfBool(vrml::VisibilitySensor::isActive));
    EXPECT_DOUBLE_EQ(vis->sfTime(vrml::VisibilitySensor::enterTime), 3);
    auto o = prox->sfRotation(vrml::ProximitySensor::orientation_changed).axisAngle();
    Vec3 fwd = o.quat().rotate({0, 0, -1});
    EXPECT_NEAR(fwd.x, -1, 1e-4);
    // Leave.
    v.position = {30, 0, 0};
    w.rt->setViewer(v);
    w.rt->advance(4);
    EXPECT_FALSE(prox->sfBool(vrml::ProximitySensor::isActive));
    EXPECT_DOUBLE_EQ(prox->sfTime(vrml::ProximitySensor::exitTime), 4);
}

} // namespace

namespace {

TEST(Collision, DefaultGeometryBuildersMakeEveryGeometryNodePickable)
{
    auto scene = vrml::readString(R"(#VRML V2.0 utf8
        Transform { translation 0 0 -5 children Shape { geometry Sphere { radius 2 } } }
        Transform { translation 6 0 0 children Shape { geometry IndexedFaceSet {
            coord Coordinate { point [-1 -1 0, 1 -1 0, 1 1 0, -1 1 0] } coordIndex [0 1 2 3 -1] } } }
    )", "x.wrl");
    Runtime rt(scene); // no mesh builder given: the geometry library's
    rt.advance(1);
    auto h = rt.pick({{0, 0, 10}, {0, 0, -1}});
    ASSERT_TRUE(h);
    EXPECT_NEAR(h->point.z, -3, 0.05);
    h = rt.pick({{6.5f, 0.5f, 10}, {0, 0, -1}});
    ASSERT_TRUE(h);
    EXPECT_NEAR(h->point.z, 0, 1e-5);
}

} // namespace

TEST(Collision, X3dGeometryChangedByAnEventIsPickedAsItIsNow)
{
    // Every geometry kind's events mark the pick scene for a rebuild, not only VRML97's.
    auto scene = vrml::readString(R"(#X3D V3.3 utf8
        Shape { geometry DEF T IndexedTriangleSet { index [0 1 2]
            coord Coordinate { point [-1 -1 0, 1 -1 0, 0 1 0] } } }
        Transform { translation 5 0 0 children Shape { geometry DEF S TriangleSet2D { vertices [-1 -1, 1 -1, 0 1] } } }
    )", "x.x3dv");
    Runtime rt(scene);
    rt.advance(1);
    ASSERT_TRUE(rt.pick({{0, 0, 10}, {0, 0, -1}}));
    ASSERT_TRUE(rt.pick({{5, 0, 10}, {0, 0, -1}}));
    rt.sendEvent(scene->findDef("T"), "set_index", vrml::FieldValue(std::vector<std::int32_t>{}));
    rt.sendEvent(scene->findDef("S"), "vertices", vrml::FieldValue(std::vector<vrml::Vec2f>{{9, 9}, {10, 9}, {9, 10}}));
    rt.advance(2);
    EXPECT_FALSE(rt.pick({{0, 0, 10}, {0, 0, -1}}));
    EXPECT_FALSE(rt.pick({{5, 0, 10}, {0, 0, -1}}));
}
