// Box, Cone, Cylinder, Sphere: shape, normals, winding and texture mapping.
#include "MeshChecks.h"
#include "geometry/Primitives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// Checks the solids by properties a viewer depends on: triangles wound to face outwards, unit
// normals that agree with them, and texture coordinates that put the image the right way up.
// Vertices are found by position and normal, not by number, so builders may reorder them. Triangle
// counts and normal tolerances rely on a default tessellation of 32 segments around.
std::array<float, 2> tex(const Mesh &m, std::size_t v) { return {m.texCoords[2 * v], m.texCoords[2 * v + 1]}; }

// Every triangle faces away from the origin and its corner normals agree with
// it (within `tolerance` radians).
void expectOutwardAndLit(const Mesh &m, const char *name, float tolerance)
{
    ASSERT_TRUE(consistent(m)) << name;
    ASSERT_FALSE(m.texCoords.empty()) << name;
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        const V c = triangleCross(m, t);
        // Must come before the division by len(c) below, and a triangle without area faces
        // nowhere.
        ASSERT_GT(len(c), 0) << name << " degenerate triangle " << t;
        V centre{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) centre[a] += vec(m.positions, m.indices[3 * t + k])[a] / 3;
        // Comparing with the direction from the origin works because these shapes are convex and
        // lie around it.
        EXPECT_GT(dotv(c, centre), 0) << name << " triangle " << t << " faces inwards";
        for (int k = 0; k < 3; ++k) {
            const V n = vec(m.normals, m.indices[3 * t + k]);
            EXPECT_NEAR(len(n), 1, 1e-5) << name;
            // n has length 1, so this quotient is the cosine of the angle between normal and face;
            // a larger cosine means a smaller angle.
            EXPECT_GT(dotv(n, c) / len(c), std::cos(tolerance)) << name << " triangle " << t;
        }
    }
}

// Texel of the first vertex found at position p (s, t).
std::array<float, 2> texNear(const Mesh &m, V p, V normal)
{
    // Position alone is not enough: a box corner belongs to three faces, each with its own texel.
    // The normal, matched within about 8 degrees, picks the face.
    for (std::size_t v = 0; v < m.vertexCount(); ++v)
        if (len(sub(vec(m.positions, v), p)) < 1e-5f && dotv(vec(m.normals, v), normal) > 0.99f) return tex(m, v);
    ADD_FAILURE() << "no vertex at " << p[0] << " " << p[1] << " " << p[2];
    // Outside the 0 to 1 range, so the caller's comparison fails as well.
    return {-1, -1};
}

} // namespace

TEST(Primitives, ClosedShapesFaceOutwards)
{
    // One segment's turn, 11.25 degrees. Smooth normals on a curved side differ from the flat
    // triangles between them, while a box has no such difference.
    const float step = 2 * std::numbers::pi_v<float> / 32;
    expectOutwardAndLit(buildBox({2, 3, 4}), "box", 1e-3f);
    expectOutwardAndLit(buildCylinder(1, 2, true, true, true), "cylinder", step);
    expectOutwardAndLit(buildCone(1, 2, true, true), "cone", step);
    expectOutwardAndLit(buildSphere(1.5f), "sphere", step);
}

TEST(Primitives, SizesBoundsAndCounts)
{
    const Mesh box = buildBox({2, 3, 4});
    EXPECT_EQ(box.primitiveCount(), 12u);
    EXPECT_NEAR(totalArea(box), 2 * (2 * 3 + 3 * 4 + 2 * 4), 1e-4);
    EXPECT_EQ(box.bounds.min, (vistaro::math::Vec3{-1, -1.5f, -2}));
    EXPECT_EQ(box.bounds.max, (vistaro::math::Vec3{1, 1.5f, 2}));

    const Mesh sphere = buildSphere(2, {32, 16});
    // The rows at the two poles have one triangle per segment, the 14 between them two: 64 + 896 =
    // 960.
    EXPECT_EQ(sphere.primitiveCount(), 32u * 2 + 32u * 14 * 2);
    EXPECT_NEAR(totalArea(sphere), 4 * std::numbers::pi * 4, 0.05 * 4 * std::numbers::pi * 4);
    EXPECT_NEAR(sphere.bounds.max[1], 2, 1e-6);

    struct Parts { const char *name; bool side, top, bottom; std::size_t triangles; bool solid; };
    // The side has two triangles per segment, 64, and each cap 32. Only the closed cylinder is
    // solid, since an open one lets its inner side be seen.
    const std::vector<Parts> cylinders = {
        {"all parts", true, true, true, 128, true},
        {"side only", true, false, false, 64, false},
        {"caps only", false, true, true, 64, false},
        {"nothing", false, false, false, 0, false},
    };
    for (const Parts &p : cylinders) {
        const Mesh m = buildCylinder(1, 2, p.side, p.top, p.bottom);
        EXPECT_EQ(m.primitiveCount(), p.triangles) << p.name;
        EXPECT_EQ(m.solid, p.solid) << p.name;
    }
    // One triangle per segment, as the side narrows to a point.
    EXPECT_EQ(buildCone(1, 2, true, false).primitiveCount(), 32u);
    EXPECT_EQ(buildCone(1, 2, false, true).primitiveCount(), 32u);
    EXPECT_FALSE(buildCone(1, 2, true, false).solid);
}

TEST(Primitives, BoxTextureOrientation)
{
    const Mesh m = buildBox({2, 2, 2});
    struct Case { const char *face; V p, n; std::array<float, 2> st; };
    // The normal decides which face is meant: corner (1, -1, 1) is (0, 0) on the right face but
    // (1, 1) on the bottom.
    const std::vector<Case> cases = {
        // Sides as seen from outside with +Y up: (0,0) bottom left.
        {"front", {-1, -1, 1}, {0, 0, 1}, {0, 0}},
        {"front", {1, 1, 1}, {0, 0, 1}, {1, 1}},
        {"back", {1, -1, -1}, {0, 0, -1}, {0, 0}},
        {"right", {1, -1, 1}, {1, 0, 0}, {0, 0}},
        {"left", {-1, -1, -1}, {-1, 0, 0}, {0, 0}},
        // Top seen from above with -Z up; bottom from below with +Z up.
        {"top", {-1, 1, 1}, {0, 1, 0}, {0, 0}},
        {"top", {1, 1, -1}, {0, 1, 0}, {1, 1}},
        {"bottom", {-1, -1, -1}, {0, -1, 0}, {0, 0}},
        {"bottom", {1, -1, 1}, {0, -1, 0}, {1, 1}},
    };
    for (const Case &c : cases) EXPECT_EQ(texNear(m, c.p, c.n), c.st) << c.face;
}

TEST(Primitives, CurvedTextureWrapsCounterClockwiseFromTheBack)
{
    // s = 0 at the back (-Z), 0.25 at -X, 0.5 at the front (+Z), 0.75 at +X.
    const Mesh cyl = buildCylinder(1, 2, true, true, true);
    struct Case { V p, n; std::array<float, 2> st; };
    // These quarter points are vertices only because 32 segments divide by four.
    const std::vector<Case> side = {
        {{-1, -1, 0}, {-1, 0, 0}, {0.25f, 0}},
        {{0, 1, 1}, {0, 0, 1}, {0.5f, 1}},
        {{1, -1, 0}, {1, 0, 0}, {0.75f, 0}},
    };
    for (const Case &c : side) {
        const auto st = texNear(cyl, c.p, c.n);
        EXPECT_NEAR(st[0], c.st[0], 1e-5);
        EXPECT_NEAR(st[1], c.st[1], 1e-5);
    }
    // The seam at the back carries both s = 0 and s = 1.
    bool s0 = false, s1 = false;
    // texNear stops at the first match, so both seam vertices need a search of their own. With
    // just one, the last segment would run from s = 31/32 back to 0 and squeeze the whole image in
    // reverse into it.
    for (std::size_t v = 0; v < cyl.vertexCount(); ++v) {
        const V p = vec(cyl.positions, v);
        // The normal's y near 0 leaves out the cap vertices at the same place.
        if (std::fabs(p[0]) < 1e-6f && p[2] < -0.99f && std::fabs(vec(cyl.normals, v)[1]) < 1e-6f) {
            s0 |= tex(cyl, v)[0] == 0;
            s1 |= tex(cyl, v)[0] == 1;
        }
    }
    EXPECT_TRUE(s0 && s1);
    // Caps: top right side up when tilted toward +Z, bottom when tilted toward -Z.
    for (const auto &st : {texNear(cyl, {0, 1, -1}, {0, 1, 0}), texNear(cyl, {0, -1, 1}, {0, -1, 0}),
                           texNear(buildCone(1, 2, true, true), {0, -1, 1}, {0, -1, 0})}) {
        // The middle of the image's top edge: at the back of the top cap, at the front of a bottom
        // one.
        EXPECT_NEAR(st[0], 0.5f, 1e-6);
        EXPECT_NEAR(st[1], 1, 1e-6);
    }

    const Mesh sphere = buildSphere(1);
    const auto front = texNear(sphere, {0, 0, 1}, {0, 0, 1});
    EXPECT_NEAR(front[0], 0.5f, 1e-5);
    EXPECT_NEAR(front[1], 0.5f, 1e-5);
    EXPECT_NEAR(texNear(sphere, {1, 0, 0}, {1, 0, 0})[0], 0.75f, 1e-5);
}

TEST(Primitives, ConeSideNormalsFollowTheSlope)
{
    // Height 2, radius 1: side normals lean up by atan(r / h).
    const Mesh m = buildCone(1, 2, true, false);
    const float want = std::atan(0.5f);
    // The y of a unit normal is the sine of its lean, so asin gives the angle, here about 26.6
    // degrees. Vertices at the tip must have it too, not a normal pointing straight up.
    for (std::size_t v = 0; v < m.vertexCount(); ++v)
        EXPECT_NEAR(std::asin(vec(m.normals, v)[1]), want, 1e-5) << v;
}

TEST(Primitives, DegenerateSizesDoNotBreak)
{
    for (const Mesh &m : {buildBox({0, 0, 0}), buildSphere(0), buildCylinder(0, 0, true, true, true),
                          buildCone(-1, 2, true, true), buildSphere(1, {0, 0})}) {
        EXPECT_TRUE(consistent(m));
        // Normalizing a vector of length zero would give NaN. Only finite values are asked for
        // here, not unit length.
        for (float f : m.normals) EXPECT_TRUE(std::isfinite(f));
    }
}
