#include "math/Mat4.h"
#include "ExpectNear.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace vistaro::math;
using vistaro::math::test::expectNear;

namespace {

constexpr float pi = std::numbers::pi_v<float>;

TEST(MathMatrix, InverseUndoesAffineTransforms)
{
    struct Case {
        const char *name;
        Mat4 m;
    } cases[] = {
        {"identity", Mat4{}},
        {"translation", Mat4::translation({3, -4, 1e5f})},
        {"rotation", Mat4::rotation(Rotation{{1, 2, 3}, 0.7f})},
        {"non-uniform scale", Mat4::scale({2, 0.5f, -3})},
        {"full Transform",
         transformMatrix({1, 2, 3}, Rotation{{0, 1, 0}, 1.1f}, {2, 3, 0.25f}, Rotation{{1, 0, 0}, 0.4f}, {-1, 0, 2})},
    };
    const Vec3 p{0.5f, -7, 2};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        expectNear(c.m.inverse().point(c.m.point(p)), p, 1e-3f);
        const Mat4 id = c.m * c.m.inverse();
        for (int r = 0; r < 4; ++r)
            for (int col = 0; col < 4; ++col) EXPECT_NEAR(id(r, col), r == col ? 1.0 : 0.0, 1e-9);
    }
}

TEST(MathMatrix, SingularMatrixInvertsToTheIdentity)
{
    const Mat4 inv = Mat4::scale({1, 0, 1}).inverse();
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(inv(r, c), r == c ? 1.0 : 0.0);
}

TEST(MathMatrix, TransformFollowsTheVrmlOrder)
{
    // Scale about the centre, then rotate about it, then translate.
    const Mat4 m = transformMatrix({10, 0, 0}, Rotation{{0, 0, 1}, pi / 2}, {2, 1, 1}, Rotation{}, {1, 0, 0});
    expectNear(m.point({1, 0, 0}), {11, 0, 0});  // the centre only moves by the translation
    expectNear(m.point({2, 0, 0}), {11, 2, 0});  // 1 from the centre along x, scaled to 2, turned to +y
    expectNear(m.vector({1, 0, 0}), {0, 2, 0});  // vectors ignore the translation
    expectNear(m.translationPart(), m.point({0, 0, 0}));
    // A scale orientation turns the axes the scale works along.
    const Mat4 s = transformMatrix({}, Rotation{}, {2, 1, 1}, Rotation{{0, 0, 1}, pi / 2}, {});
    expectNear(s.point({1, 0, 0}), {1, 0, 0});
    expectNear(s.point({0, 1, 0}), {0, 2, 0});
}

TEST(MathMatrix, NormalsUseTheInverseTranspose)
{
    // Squashing y: a 45-degree slope's normal tilts towards y, unlike its tangent.
    const Mat4 m = Mat4::scale({1, 0.5f, 1});
    const float h = std::sqrt(0.5f);
    expectNear(m.normal({h, h, 0}), normalize(Vec3{1, 2, 0}));
    expectNear(normalize(m.vector({h, -h, 0})), normalize(Vec3{1, -0.5f, 0}));
}

} // namespace
