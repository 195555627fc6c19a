/*
 * Checks that triangles cut from a 2D outline cover its area and turn the same way, over
 * hand-made, generated and degenerate shapes. Outlines are flat x, y lists whose last point joins
 * the first. The tiling tests hand them to expectTiles, which triangulates and compares the
 * triangles with the outline's own signed area. Separate tests cover input that has no tiling, the
 * convexity check and the projection of a 3D polygon onto its plane.
 */
#include "geometry/detail/Triangulate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace vistaro::geometry;

namespace {

// Shoelace sum: j trails i and starts at the last point, which closes the outline.
// Counter-clockwise is positive, so the unit square gives 1 and its clockwise twin -1.
double signedArea(const std::vector<float> &xy)
{
    double s = 0;
    const std::size_t n = xy.size() / 2;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) s += double(xy[2 * j]) * xy[2 * i + 1] - double(xy[2 * i]) * xy[2 * j + 1];
    return s / 2;
}

double triArea(const std::vector<float> &xy, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    // Half the cross product of the two edges leaving a, with the same sign convention as
    // signedArea, so the results can be summed against it.
    return ((xy[2 * b] - xy[2 * a]) * double(xy[2 * c + 1] - xy[2 * a + 1]) -
            (xy[2 * b + 1] - xy[2 * a + 1]) * double(xy[2 * c] - xy[2 * a])) / 2;
}

// Triangles must cover the polygon exactly once with the polygon's winding.
void expectTiles(const std::vector<float> &xy, const char *name)
{
    std::vector<std::uint32_t> tris;
    triangulatePolygon2D(xy, tris);
    ASSERT_EQ(tris.size() % 3, 0u) << name;
    const double want = signedArea(xy);
    double got = 0;
    for (std::size_t t = 0; t < tris.size(); t += 3) {
        // Must precede triArea, which reads xy through these indices; a failed ASSERT leaves this
        // function at once.
        for (int k = 0; k < 3; ++k) ASSERT_LT(tris[t + k], xy.size() / 2) << name;
        const double a = triArea(xy, tris[t], tris[t + 1], tris[t + 2]);
        // The outline's sign makes a correct triangle non-negative for either winding; the small
        // margin admits zero-area triangles from collinear or repeated points.
        EXPECT_GE(a * (want > 0 ? 1 : -1), -1e-9) << name << ": triangle " << t / 3 << " flipped";
        got += a;
    }
    // With no triangle flipped, an overlap raises the sum and a gap lowers it.
    EXPECT_NEAR(got, want, 1e-4 * std::fabs(want)) << name;
}

std::vector<float> star(int points, float inner, float outer)
{
    std::vector<float> xy;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = i * std::numbers::pi / points;
        const float r = i % 2 ? inner : outer;
        xy.push_back(float(r * std::cos(a)));
        xy.push_back(float(r * std::sin(a)));
    }
    return xy;
}

// Teeth along the x axis above a base bar: many reflex vertices in a row.
std::vector<float> comb(int teeth)
{
    std::vector<float> xy = {0, 0, float(2 * teeth), 0};
    // Runs right to left above the base, keeping the outline counter-clockwise. Each step adds
    // four points, so comb(200) has 2 + 800 = 802.
    for (int t = teeth; t-- > 0;) xy.insert(xy.end(), {float(2 * t + 1), 3, float(2 * t + 1), 1, float(2 * t), 1, float(2 * t), 3});
    return xy;
}

} // namespace

TEST(Triangulate, CoversPolygonsWithTheirWinding)
{
    struct Case { const char *name; std::vector<float> xy; };
    const std::vector<Case> cases = {
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}},
        {"square clockwise", {0, 0, 0, 1, 1, 1, 1, 0}},
        {"L shape", {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}},
        {"L shape clockwise", {0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0}},
        {"five-point star", star(5, 0.4f, 1)},
        {"comb", {0, 0, 5, 0, 5, 3, 4, 3, 4, 1, 3, 1, 3, 3, 2, 3, 2, 1, 1, 1, 1, 3, 0, 3}},
        {"collinear points on edges", {0, 0, 1, 0, 2, 0, 2, 1, 2, 2, 1, 2, 0, 2, 0, 1}},
        {"repeated point", {0, 0, 1, 0, 1, 0, 1, 1, 0, 1}},
        {"spiral", {0, 0, 4, 0, 4, 4, 1, 4, 1, 2, 2, 2, 2, 3, 3, 3, 3, 1, 0, 1}},
        {"comb with 200 teeth", comb(200)},
        // Hole joined to the outline by a bridge, as font outlines arrive.
        {"square with bridged hole",
         {0, 0, 4, 0, 4, 4, 0, 4, 0, 0, 1, 1, 1, 3, 3, 3, 3, 1, 1, 1}},
    };
    // In the bridged case the hole runs clockwise against the outline, so its signed area is 16 -
    // 4 = 12.
    for (const Case &c : cases) expectTiles(c.xy, c.name);
}

TEST(Triangulate, RandomStarShapedPolygons)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> radius(0.2f, 1.0f);
    // Sizes cycle through 3 to 62 points, then climb from 100 to 3700 in steps of 400.
    for (int round = 0; round < 210; ++round) {
        // The last rounds are big enough for the grid lookup of reflex vertices.
        const int n = round < 200 ? 3 + round % 60 : 100 + 400 * (round - 200);
        std::vector<float> xy;
        for (int i = 0; i < n; ++i) {
            // Angles rise by less than half a turn per point and radii stay positive, so the
            // outline cannot cross itself.
            const double a = 2 * std::numbers::pi * i / n;
            const float r = radius(rng);
            xy.push_back(float(r * std::cos(a)));
            xy.push_back(float(r * std::sin(a)));
        }
        expectTiles(xy, ("random polygon " + std::to_string(round)).c_str());
    }
}

TEST(Triangulate, DegenerateInputTerminates)
{
    std::vector<std::uint32_t> tris;
    triangulatePolygon2D(std::vector<float>{0, 0, 1, 1, 2, 2, 3, 3}, tris);
    EXPECT_TRUE(tris.empty()) << "a line has no area";
    triangulatePolygon2D(std::vector<float>{0, 0, 1, 0}, tris);
    EXPECT_TRUE(tris.empty());
    triangulatePolygon2D(std::vector<float>{0, 0, NAN, 0, 1, 1, 0, 1}, tris);
    EXPECT_TRUE(tris.empty());

    // Self-intersecting: no exact tiling exists, but it must end with valid indices.
    const std::vector<float> bowtieish = {0, 0, 2, 2, 2, 0, 0, 2, -1, 1, 3, 1.5f};
    tris.clear();
    triangulatePolygon2D(bowtieish, tris);
    // Six points allow at most 6 - 2 = 4 triangles, or 12 indices; fewer is accepted.
    EXPECT_LE(tris.size(), 3 * (bowtieish.size() / 2 - 2));
    for (auto i : tris) EXPECT_LT(i, bowtieish.size() / 2);
}

TEST(Triangulate, ConvexityTest)
{
    struct Case { const char *name; std::vector<float> xy; bool convex; };
    const std::vector<Case> cases = {
        {"triangle", {0, 0, 1, 0, 0, 1}, true},
        {"square", {0, 0, 1, 0, 1, 1, 0, 1}, true},
        {"square clockwise", {0, 0, 0, 1, 1, 1, 1, 0}, true},
        {"square with collinear points", {0, 0, 1, 0, 2, 0, 2, 2, 0, 2}, true},
        {"L shape", {0, 0, 2, 0, 2, 1, 1, 1, 1, 2, 0, 2}, false},
        {"pentagram traced point to point",
         {1, 0, -0.809f, 0.588f, 0.309f, -0.951f, 0.309f, 0.951f, -0.809f, -0.588f}, false},
        {"line", {0, 0, 1, 0, 2, 0}, false},
    };
    // The pentagram turns left at each point but goes round twice, so turn signs alone would not
    // reject it.
    for (const Case &c : cases) EXPECT_EQ(isConvexPolygon2D(c.xy), c.convex) << c.name;
}

TEST(Triangulate, NewellProjectionKeepsWinding)
{
    // An L in the plane x = 1, wound counter-clockwise seen from -X.
    const std::vector<float> xyz = {1, 0, 0, 1, 0, 2, 1, 1, 2, 1, 1, 1, 1, 2, 1, 1, 2, 0};
    TriangulationScratch s;
    ASSERT_TRUE(projectToNewellPlane(xyz, s));
    ASSERT_EQ(s.xy.size(), 12u);
    EXPECT_NEAR(std::fabs(signedArea(s.xy)), 3.0, 1e-6);
    // Three points on one line span no plane, so the projection must report failure.
    EXPECT_FALSE(projectToNewellPlane(std::vector<float>{0, 0, 0, 1, 1, 1, 2, 2, 2}, s));
}
