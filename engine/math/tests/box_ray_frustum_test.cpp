/*
 * Checks box growth, overlap, distance and transformation, then ray entry into a box and frustum
 * culling. Boxes come from a helper that grows an empty box by two corners, so the tests lean on
 * extend throughout. The ray and frustum tests run tables of named cases, traced by name, against
 * one unit box and one orthographic view.
 */
#include "math/Box.h"
#include "math/Frustum.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vistaro::math;

namespace {

Box box(Vec3 lo, Vec3 hi)
{
    Box b;
    b.extend(lo);
    b.extend(hi);
    return b;
}

TEST(MathBox, EmptyBoxAbsorbsWhatExtendsIt)
{
    Box b;
    EXPECT_TRUE(b.empty());
    b.extend(Box{});
    EXPECT_TRUE(b.empty());
    // The first point must land in both corners: x = 1 is below the default min and above the
    // default max.
    b.extend(1, 2, 3);
    EXPECT_FALSE(b.empty());
    EXPECT_EQ(b.min, (Vec3{1, 2, 3}));
    EXPECT_EQ(b.max, (Vec3{1, 2, 3}));
    b.extend(box({-1, 5, 0}, {0, 6, 1}));
    EXPECT_EQ(b.min, (Vec3{-1, 2, 0}));
    EXPECT_EQ(b.max, (Vec3{1, 6, 3}));
    EXPECT_EQ(b.center(), (Vec3{0, 4, 1.5f}));
}

TEST(MathBox, OverlapAndDistance)
{
    const Box unit = box({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(unit.overlaps(box({1, 1, 1}, {2, 2, 2}))); // touching corners overlap
    EXPECT_FALSE(unit.overlaps(box({1.01f, 0, 0}, {2, 1, 1})));
    EXPECT_EQ(unit.distanceSquared({0.5f, 0.5f, 0.5f}), 0.0f);
    // x is 2 beyond the box, y is inside and z is 2 short of it: 4 + 0 + 4 = 8.
    EXPECT_EQ(unit.distanceSquared({3, 0.5f, -2}), 8.0f);
}

TEST(MathBox, TransformedBoxesHoldTheTransformedCorners)
{
    const Box b = box({-1, -2, -3}, {1, 2, 3});
    const Mat4 m = transformMatrix({5, 0, 0}, Rotation{{0, 0, 1}, 0.5f}, {1, 2, 1}, Rotation{}, {});
    const Box corners = b.transformed(m);
    const Box arvo = transformedAffine(b, m);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(corners.min[i], arvo.min[i], 1e-5f);
        EXPECT_NEAR(corners.max[i], arvo.max[i], 1e-5f);
    }
    // Scaling makes the half extents 1 and 4 in x and y; turning by 0.5 gives an x reach of cos
    // 0.5 + 4 sin 0.5 around 5.
    EXPECT_NEAR(arvo.min.x, 5 - std::cos(0.5f) - 4 * std::sin(0.5f), 1e-5f);
    // Without the early return, the inverted default corners would be sorted into a huge non-empty
    // box.
    EXPECT_TRUE(Box{}.transformed(m).empty());
    EXPECT_TRUE(transformedAffine(Box{}, m).empty());
}

TEST(MathRay, SlabTest)
{
    const Box unit = box({0, 0, 0}, {1, 1, 1});
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char *name;
        Ray ray;
        float tMax;
        bool hit;
        float tEnter;
    } cases[] = {
        {"straight in", {{-1, 0.5f, 0.5f}, {1, 0, 0}}, 10, true, 1},
        {"direction scales the distance", {{-1, 0.5f, 0.5f}, {2, 0, 0}}, 10, true, 0.5f},
        {"pointing away", {{-1, 0.5f, 0.5f}, {-1, 0, 0}}, 10, false, 0},
        {"too short", {{-1, 0.5f, 0.5f}, {1, 0, 0}}, 0.5f, false, 0},
        {"starting inside", {{0.5f, 0.5f, 0.5f}, {0, 1, 0}}, 10, true, 0},
        {"parallel, outside the slab", {{-1, 2, 0.5f}, {1, 0, 0}}, 10, false, 0},
        {"parallel, on the face", {{-1, 1, 0.5f}, {1, 0, 0}}, 10, true, 1},
        {"diagonal", {{-1, -1, -1}, {1, 1, 1}}, inf, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A zero component gives an infinity. For the ray on the face, (1 - 1) * infinity is NaN,
        // which sends intersect to its boundary check.
        const Vec3 inv{1 / c.ray.direction.x, 1 / c.ray.direction.y, 1 / c.ray.direction.z};
        float t = -1;
        EXPECT_EQ(unit.intersect(c.ray, inv, c.tMax, t), c.hit);
        // On a miss intersect returns without writing t, so there is no distance to compare.
        if (c.hit) {
            EXPECT_FLOAT_EQ(t, c.tEnter);
        }
    }
}

// Column-major 4x4 with m(row, col), as a projection library would hand it over.
struct Matrix {
    float v[16];
    // Columns lie one after another in v, so (2, 3) reads v[14], the z offset of the view below.
    float operator()(int row, int col) const { return v[col * 4 + row]; }
};

TEST(MathFrustum, CullsBoxesOutsideTheView)
{
    // Orthographic view of the cube -1..1 (x, y) between z = -1 and z = -11 (camera looks down -z).
    const float n = 1, f = 11;
    // Depth maps as -0.2 * z - 1.2: z = -1 gives -1 and z = -11 gives 1, the two limits the near
    // and far planes test.
    const Matrix ortho{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -2 / (f - n), 0, 0, 0, -(f + n) / (f - n), 1}};
    const Frustum view = Frustum::fromViewProjection(ortho);
    struct Case {
        const char *name;
        Box b;
        bool visible;
    } cases[] = {
        {"inside", box({-0.5f, -0.5f, -5}, {0.5f, 0.5f, -4}), true},
        {"straddling the left side", box({-2, 0, -5}, {-0.5f, 1, -4}), true},
        {"left of the view", box({-3, 0, -5}, {-2, 1, -4}), false},
        {"above the view", box({0, 1.5f, -5}, {1, 2, -4}), false},
        {"behind the camera", box({0, 0, 1}, {1, 1, 2}), false},
        {"beyond the far plane", box({0, 0, -20}, {1, 1, -12}), false},
        {"enclosing the view", box({-100, -100, -100}, {100, 100, 100}), true},
        {"empty", Box{}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The enclosing box has no corner in the view yet must count as visible: each plane is
        // tested with its own furthest corner. The box left of the view fails at x = -2, where x +
        // 1 is -1.
        EXPECT_EQ(view.intersects(c.b), c.visible);
    }
}

} // namespace
