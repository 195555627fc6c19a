// IndexedLineSet and PointSet.
#include "MeshChecks.h"
#include "geometry/detail/LineSet.h"

#include <gtest/gtest.h>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {
// Builds line and point sets from the four corners of a unit square and checks how many primitives
// come out, which colour each one gets and what is reported. Index lists are cut into polylines at
// each -1, and colours are then picked per point or per polyline. Input that cannot be drawn costs
// only the polyline or point it belongs to.
const std::vector<float> kPts = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
// Four different colours, so a wrong pick shows up as a wrong value.
const std::vector<float> kColors = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 1};

// `index` is a place in the index list, not a vertex number; going through m.indices keeps the
// tests free of how the builder numbers its vertices.
V colorAt(const Mesh &m, std::size_t index) { return vec(m.colors, m.indices[index]); }
} // namespace

TEST(IndexedLineSet, SegmentsPerPolyline)
{
    struct Case { const char *name; std::vector<std::int32_t> index; std::size_t segments; };
    // A polyline of n points gives n - 1 segments, and the last one may lack its -1: {0, 1, -1, 2,
    // 3} gives 1 + 1.
    const std::vector<Case> cases = {
        {"one polyline", {0, 1, 2, 3, -1}, 3},
        {"closed by repeating", {0, 1, 2, 3, 0}, 4},
        {"two polylines", {0, 1, -1, 2, 3}, 2},
        {"single point draws nothing", {0, -1, 1, 2, -1}, 1},
        {"empty", {}, 0},
        {"only separators", {-1, -1}, 0},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList w;
        LineSetInput in;
        in.coords = kPts;
        in.coordIndex = c.index;
        const Mesh m = buildIndexedLineSet(in, w);
        EXPECT_EQ(m.primitive, Primitive::Lines);
        EXPECT_EQ(m.primitiveCount(), c.segments) << c.name;
        EXPECT_TRUE(m.normals.empty());
        EXPECT_TRUE(consistent(m)) << c.name;
        // Lone points and empty lists are no error, so nothing may be reported.
        EXPECT_TRUE(w.empty()) << c.name;
    }
}

TEST(IndexedLineSet, ColourBinding)
{
    const std::vector<std::int32_t> index = {0, 1, 2, -1, 3, 0, -1};
    struct Case {
        const char *name;
        bool perVertex;
        std::vector<std::int32_t> colorIndex;
        std::vector<int> expect; // colour at each segment end, in index order
    };
    // The index makes segments 0-1, 1-2 and 3-0, so six ends. With colorIndex, point 0 gets colour
    // 3 in the first polyline and 0 in the second. Per polyline, colorIndex has one entry for each
    // polyline and no -1.
    const std::vector<Case> cases = {
        {"per vertex by coordIndex", true, {}, {0, 1, 1, 2, 3, 0}},
        {"per vertex by colorIndex", true, {3, 3, 2, -1, 1, 0, -1}, {3, 3, 3, 2, 1, 0}},
        {"per polyline in order", false, {}, {0, 0, 0, 0, 1, 1}},
        {"per polyline by colorIndex", false, {2, 3}, {2, 2, 2, 2, 3, 3}},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList w;
        LineSetInput in;
        in.coords = kPts;
        in.coordIndex = index;
        in.colors = kColors;
        in.colorIndex = c.colorIndex;
        in.colorPerVertex = c.perVertex;
        const Mesh m = buildIndexedLineSet(in, w);
        ASSERT_EQ(m.indices.size(), c.expect.size()) << c.name;
        ASSERT_TRUE(consistent(m)) << c.name;
        for (std::size_t k = 0; k < c.expect.size(); ++k) EXPECT_EQ(colorAt(m, k), vec(kColors, c.expect[k])) << c.name << " end " << k;
    }
}

TEST(IndexedLineSet, BadIndicesSkipThePolyline)
{
    vistaro::vrml::DiagnosticList w;
    LineSetInput in;
    in.coords = kPts;
    // Point 9 does not exist. Two colours reach polyline 0 but not polyline 2.
    const std::vector<std::int32_t> index = {0, 1, -1, 2, 9, -1, 2, 3};
    in.coordIndex = index;
    in.colors = std::span<const float>(kColors).first(6); // two colours
    const Mesh m = buildIndexedLineSet(in, w);
    EXPECT_EQ(m.primitiveCount(), 1u) << "polyline 1 has a bad point, polyline 2 a missing colour";
    ASSERT_EQ(w.size(), 2u);
    EXPECT_NE(w.items[0].message.find("polyline 1"), std::string::npos) << w.items[0].message;
    // Polylines are numbered from 0 in the input, so the skipped one still counts.
    EXPECT_NE(w.items[1].message.find("polyline 2"), std::string::npos) << w.items[1].message;
}

TEST(PointSet, PointsColoursAndShortColourLists)
{
    vistaro::vrml::DiagnosticList w;
    PointSetInput in;
    in.coords = kPts;
    Mesh m = buildPointSet(in, w);
    EXPECT_EQ(m.primitive, Primitive::Points);
    EXPECT_EQ(m.primitiveCount(), 4u);
    EXPECT_TRUE(m.colors.empty());
    EXPECT_EQ(m.bounds.max[0], 1);

    // Three colours for four points: the point without a colour is dropped, with one warning.
    in.colors = std::span<const float>(kColors).first(9);
    m = buildPointSet(in, w);
    EXPECT_EQ(m.primitiveCount(), 3u);
    EXPECT_TRUE(consistent(m));
    ASSERT_EQ(w.size(), 1u);

    in.coords = {};
    m = buildPointSet(in, w);
    EXPECT_EQ(m.primitiveCount(), 0u);
    // No points must leave the bounds empty, not a box of zero size at the origin.
    EXPECT_TRUE(m.bounds.empty());
}
