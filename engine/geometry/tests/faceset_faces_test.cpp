// IndexedFaceSet: which faces become which triangles.
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// Turns short coordinate and index lists into meshes and judges them by triangle count, area,
// winding and bounds, so that the tests need not fix which diagonals the triangulation picks. Mesh
// and warnings travel together in one result, because a face may be dropped in two ways:
// degenerate or non-finite faces vanish silently, while faces with an index out of range must
// leave a warning that names them. A face of n usable points is expected to give n - 2 triangles,
// even when some of its points are collinear.
struct Built {
    Mesh mesh;
    vistaro::vrml::DiagnosticList warnings;
};

// Faces count as convex unless the caller says otherwise, so concave outlines must pass false. A
// failed consistency check is recorded but does not stop the calling test.
Built build(const std::vector<float> &coords, const std::vector<std::int32_t> &index, bool convex = true)
{
    FaceSetInput in;
    in.coords = coords;
    in.coordIndex = index;
    in.convex = convex;
    Built b;
    b.mesh = buildIndexedFaceSet(in, b.warnings);
    EXPECT_TRUE(consistent(b.mesh));
    return b;
}

// z = 0 plane points: unit square 0..3, then extra points.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};

// Gives 2 * points corners, alternating between radius 1 and 0.5 and starting with an outer tip on
// the x axis. For 5 points the step is 36 degrees, and the inner corners make the outline concave.
std::vector<float> starCoords(int points)
{
    std::vector<float> c;
    for (int i = 0; i < 2 * points; ++i) {
        const double a = i * std::numbers::pi / points;
        const double r = i % 2 ? 0.5 : 1.0;
        c.insert(c.end(), {float(r * std::cos(a)), float(r * std::sin(a)), 0});
    }
    return c;
}

} // namespace

TEST(FaceSetFaces, CountsAndAreas)
{
    struct Case {
        const char *name;
        std::vector<float> coords;
        std::vector<std::int32_t> index;
        bool convex;
        std::size_t triangles;
        double area;
    };
    const std::vector<float> lShape = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0};
    const auto star = starCoords(5);
    // Star area: 10 triangles (centre, outer, inner) of 0.5 * 1 * 0.5 * sin(36 deg).
    const double starArea = 10 * 0.5 * 0.5 * std::sin(std::numbers::pi / 5);
    // The L has 6 points, so 4 triangles, and an area of 2 * 1 + 1 * 1 = 3. In the first NaN case
    // the bad point 1 belongs to face 0 only, so face 1 survives with area 0.5.
    const std::vector<Case> cases = {
        {"triangle", kSquare, {0, 1, 2, -1}, true, 1, 0.5},
        {"quad without final -1", kSquare, {0, 1, 2, 3}, true, 2, 1.0},
        {"two faces", kSquare, {0, 1, 2, -1, 0, 2, 3, -1}, true, 2, 1.0},
        {"repeated -1 separators", kSquare, {-1, 0, 1, 2, -1, -1, 0, 2, 3, -1, -1}, true, 2, 1.0},
        {"closing point repeated", kSquare, {0, 1, 2, 3, 0, -1}, true, 2, 1.0},
        {"quad with collinear point", {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0}, {0, 1, 2, 3, 4}, true, 3, 4.0},
        {"L shape, convex FALSE", lShape, {0, 1, 2, 3, 4, 5, -1}, false, 4, 3.0},
        {"star, convex FALSE", star, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, -1}, false, 8, starArea},
        {"convex quad, convex FALSE", kSquare, {0, 1, 2, 3, -1}, false, 2, 1.0},
        {"empty coordIndex", kSquare, {}, true, 0, 0},
        {"all -1", kSquare, {-1, -1, -1}, true, 0, 0},
        {"two points", kSquare, {0, 1, -1}, true, 0, 0},
        {"coincident points", kSquare, {0, 0, 0, -1, 1, 1, 2, 2, -1}, true, 0, 0},
        {"collinear triangle", {0, 0, 0, 1, 1, 1, 2, 2, 2}, {0, 1, 2, -1}, true, 0, 0},
        {"collinear polygon, convex FALSE", {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}, {0, 1, 2, 3, -1}, false, 0, 0},
        {"NaN coordinate", {0, 0, 0, NAN, 0, 0, 1, 1, 0, 0, 1, 0}, {0, 1, 2, -1, 0, 2, 3, -1}, true, 1, 0.5},
        {"NaN in a concave face", {0, 0, 0, 2, 0, 0, 2, 1, 0, NAN, 1, 0, 1, 2, 0, 0, 2, 0}, {0, 1, 2, 3, 4, 5}, false, 0, 0},
        {"infinite coordinate", {0, 0, 0, INFINITY, 0, 0, 1, 1, 0}, {0, 1, 2, -1}, true, 0, 0},
    };
    for (const Case &c : cases) {
        const Built b = build(c.coords, c.index, c.convex);
        EXPECT_EQ(b.mesh.primitiveCount(), c.triangles) << c.name;
        EXPECT_NEAR(totalArea(b.mesh), c.area, 1e-5) << c.name;
        // The message is streamed only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(b.warnings.empty()) << c.name << ": " << b.warnings.items.front().message;
    }
}

TEST(FaceSetFaces, WindingFollowsTheFaceOrder)
{
    const Built ccw = build(kSquare, {0, 1, 2, 3, -1});
    const Built cw = build(kSquare, {3, 2, 1, 0, -1});
    EXPECT_GT(windingSum(ccw.mesh)[2], 0);
    EXPECT_LT(windingSum(cw.mesh)[2], 0);

    // Ear clipping keeps the polygon's winding in every triangle.
    const std::vector<float> lShape = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0};
    const Built l = build(lShape, {5, 4, 3, 2, 1, 0, -1}, false);
    // Checked per triangle, since a sum over the mesh could hide a single flipped one.
    for (std::size_t t = 0; t < l.mesh.primitiveCount(); ++t) EXPECT_LT(triangleCross(l.mesh, t)[2], 0);
}

TEST(FaceSetFaces, NonPlanarPolygonOnBestFitPlane)
{
    // A concave "U" lying roughly in the y = 0 plane with its points lifted
    // alternately up and down; projected on the Newell plane it still tiles.
    const std::vector<float> coords = {0, 0.1f, 0, 3, -0.1f, 0, 3, 0.1f, 3, 2, -0.1f, 3,
                                       2, 0.1f, 1, 1, -0.1f, 1, 1, 0.1f, 3, 0, -0.1f, 3};
    const Built b = build(coords, {0, 1, 2, 3, 4, 5, 6, 7, -1}, false);
    EXPECT_EQ(b.mesh.primitiveCount(), 6u);
    double projected = 0;
    // Half the y component of the cross product is the triangle's area seen along y. Absolute
    // values make overlapping or flipped triangles add to the sum, so the total matches only if
    // the U is tiled once: the 3 x 3 outline less its 1 x 2 notch, 7.
    for (std::size_t t = 0; t < b.mesh.primitiveCount(); ++t) projected += 0.5 * std::fabs(triangleCross(b.mesh, t)[1]);
    EXPECT_NEAR(projected, 9 - 2, 1e-4);
}

TEST(FaceSetFaces, OutOfRangeIndicesSkipTheFaceWithAWarning)
{
    // Only -1 separates faces: -3 is a bad index within face 2. The last face has no final -1 and
    // must still be built, next to face 0.
    const Built b = build(kSquare, {0, 1, 2, -1, 0, 2, 7, -1, -3, 1, 2, -1, 0, 2, 3});
    EXPECT_EQ(b.mesh.primitiveCount(), 2u);
    ASSERT_EQ(b.warnings.size(), 2u);
    EXPECT_NE(b.warnings.items[0].message.find("face 1"), std::string::npos) << b.warnings.items[0].message;
    EXPECT_NE(b.warnings.items[0].message.find("7"), std::string::npos) << b.warnings.items[0].message;
    EXPECT_NE(b.warnings.items[1].message.find("face 2"), std::string::npos) << b.warnings.items[1].message;

    // Thousands of bad faces: a bounded warning list that still says how many.
    std::vector<std::int32_t> bad;
    for (int i = 0; i < 5000; ++i) bad.insert(bad.end(), {0, 1, 99, -1});
    const Built many = build(kSquare, bad);
    EXPECT_EQ(many.mesh.primitiveCount(), 0u);
    EXPECT_LE(many.warnings.size(), 30u);
    // 5000 bad faces less the 4980 summed up leave 20 with a warning of their own.
    EXPECT_NE(many.warnings.items.back().message.find("4980 more"), std::string::npos) << many.warnings.items.back().message;
}

TEST(FaceSetFaces, UnusedPointsAreLeftOutOfVerticesAndBounds)
{
    std::vector<float> coords = kSquare;
    // Point 4 is named by no face; if it were counted, the maximum would be 100 on each axis.
    coords.insert(coords.end(), {100, 100, 100});
    const Built b = build(coords, {0, 1, 2, 3, -1});
    EXPECT_EQ(b.mesh.vertexCount(), 4u);
    EXPECT_EQ(b.mesh.bounds.max[0], 1);
    EXPECT_EQ(b.mesh.bounds.max[2], 0);
    EXPECT_EQ(b.mesh.bounds.min[1], 0);
}
