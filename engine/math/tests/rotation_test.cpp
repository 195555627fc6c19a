#include "math/Rotation.h"
#include "ExpectNear.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace vistaro::math;
using vistaro::math::test::expectNear;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

TEST(MathRotation, AxisAngleRoundTrips)
{
    struct Case {
        const char *name;
        Vec3 axis;
        float angle;
        Vec3 wantAxis;
        float wantAngle;
    } cases[] = {
        {"quarter turn about y", {0, 1, 0}, pi / 2, {0, 1, 0}, pi / 2},
        {"unnormalised axis", {0, 0, 5}, 1.0f, {0, 0, 1}, 1.0f},
        {"negative angle flips the axis", {1, 0, 0}, -0.5f, {-1, 0, 0}, 0.5f},
        {"half turn", {0, 1, 0}, pi, {0, 1, 0}, pi},
        {"zero angle is the identity with axis z", {1, 0, 0}, 0, {0, 0, 1}, 0},
        {"zero axis is the identity", {0, 0, 0}, 2.0f, {0, 0, 1}, 0},
        {"full turn is the identity", {0, 1, 0}, 2 * pi, {0, 0, 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rotation r = Rotation::fromQuat(Quat::fromAxisAngle(c.axis, c.angle));
        EXPECT_NEAR(r.angle, c.wantAngle, 1e-3f);
        expectNear(r.axis, c.wantAxis, 1e-3f);
    }
}

TEST(MathRotation, CompositionAppliesTheRightFactorFirst)
{
    const Quat aboutY = Quat::fromAxisAngle({0, 1, 0}, pi / 2); // x -> -z
    const Quat aboutX = Quat::fromAxisAngle({1, 0, 0}, pi / 2); // y -> z, z -> -y
    // aboutX * aboutY: x -> -z (about y), then -z -> y (about x).
    expectNear((aboutX * aboutY).rotate({1, 0, 0}), {0, 1, 0});
    expectNear(aboutX.rotate(aboutY.rotate({1, 0, 0})), {0, 1, 0});
    // The other order differs: x stays x about x, then -> -z about y.
    expectNear((aboutY * aboutX).rotate({1, 0, 0}), {0, 0, -1});
    // A rotation and its conjugate cancel.
    expectNear((aboutY * aboutY.conjugate()).rotate({0.3f, -2, 7}), {0.3f, -2, 7});
}

TEST(MathRotation, FromToTakesOneDirectionOntoAnother)
{
    struct Case {
        Vec3 from, to;
    } cases[] = {{{1, 0, 0}, {0, 1, 0}}, {{0, 0, 2}, {0, 3, 0}}, {{1, 0, 0}, {1, 0, 0}},
                 {{1, 0, 0}, {-1, 0, 0}}, {{0, 1, 0}, {0, -1, 0}}};
    for (const Case &c : cases)
        expectNear(Quat::fromTo(c.from, c.to).rotate(normalize(c.from)), normalize(c.to), 1e-4f);
}

TEST(MathRotation, SlerpFollowsTheShorterArc)
{
    const Quat a = Quat::fromAxisAngle({0, 0, 1}, 0.2f);
    const Quat b = Quat::fromAxisAngle({0, 0, 1}, 1.0f);
    EXPECT_NEAR(Rotation::fromQuat(slerp(a, b, 0.5f)).angle, 0.6f, 1e-5f);
    // -b is the same rotation as b; the path must not go the long way round.
    const Quat negB{-b.x, -b.y, -b.z, -b.w};
    EXPECT_NEAR(Rotation::fromQuat(slerp(a, negB, 0.5f)).angle, 0.6f, 1e-5f);
    // Nearly equal rotations (the linear branch) still give a unit quaternion.
    const Quat c = slerp(a, Quat::fromAxisAngle({0, 0, 1}, 0.2001f), 0.5f);
    EXPECT_NEAR(dot(c, c), 1.0f, 1e-6f);
}

TEST(MathVec, NormalizingAVectorWithNoDirection)
{
    EXPECT_EQ(normalize(Vec3{}), Vec3{});
    EXPECT_EQ(normalizedOr(Vec3{}, Vec3{0, 1, 0}), (Vec3{0, 1, 0}));
    EXPECT_EQ(normalizedOr(Vec3{std::numeric_limits<float>::infinity(), 0, 0}, Vec3{0, 0, 1}), (Vec3{0, 0, 1}));
    expectNear(normalizedOr(Vec3{0, 3, 4}, Vec3{}), {0, 0.6f, 0.8f});
    expectNear(rotate({1, 0, 0}, {0, 0, 1}, pi / 2), {0, 1, 0});
}

} // namespace
