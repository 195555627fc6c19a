// Geometry2D builders: what each figure covers, its outline or points, and the values
// that draw nothing.
#include "MeshChecks.h"
#include "geometry/Build.h"
#include "geometry/detail/Geometry2D.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

#include <gtest/gtest.h>

#include <functional>
#include <numbers>

using namespace vistaro;
using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {
// Measures the figures rather than comparing vertices: filled ones by total triangle area,
// outlines by summed segment length, against values known from plane geometry. The builders are
// first called directly with hand-picked sizes, then through text that is parsed, looked up by DEF
// name and handed to buildGeometry. Builders that can complain write to a DiagnosticList, so a
// test's check of that list speaks for the builds made with it before.
constexpr float kPi = std::numbers::pi_v<float>;

// Total length of a Lines mesh.
double lineLength(const Mesh &m)
{
    double s = 0;
    for (std::size_t i = 0; i + 1 < m.indices.size(); i += 2)
        s += len(sub(vec(m.positions, m.indices[i]), vec(m.positions, m.indices[i + 1])));
    return s;
}
} // namespace

TEST(Geometry2D, FilledFiguresCoverTheirArea)
{
    // Chords cut inside the curve, so a measured area falls short of the true one. With 256 chords
    // to a circle the loss is about 0.01 %, far inside the 1 % allowed below.
    const Tessellation fine{256, 16};
    struct Case {
        const char *name;
        std::function<Mesh(vistaro::vrml::DiagnosticSink &)> build;
        double area;
        bool solid = false;
    };
    // Expected areas: the ring is 4 pi less the hole's pi; the radius 2 quarter pie is pi, and its
    // chord form loses the right triangle with legs of 2, leaving pi - 2. From pi / 2 on to 0 is a
    // sweep of 3/4 turn, hence 0.75 pi.
    const std::vector<Case> cases = {
        {"Rectangle2D", [](auto &) { return buildRectangle2D(3, 2, false); }, 6},
        {"Rectangle2D negative size is its magnitude", [](auto &) { return buildRectangle2D(-3, 2, true); }, 6, true},
        {"Disk2D filled", [&](auto &w) { return buildDisk2D(0, 2, false, w, fine); }, kPi * 4},
        {"Disk2D ring", [&](auto &w) { return buildDisk2D(1, 2, false, w, fine); }, kPi * 3},
        {"ArcClose2D PIE quarter", [&](auto &w) { return buildArcClose2D(2, 0, kPi / 2, false, false, w, fine); }, kPi},
        {"ArcClose2D CHORD quarter",
         [&](auto &w) { return buildArcClose2D(2, 0, kPi / 2, true, false, w, fine); }, kPi - 2},
        {"ArcClose2D end before start goes the long way",
         [&](auto &w) { return buildArcClose2D(1, kPi / 2, 0, false, false, w, fine); }, 0.75 * kPi},
        {"TriangleSet2D", [](auto &w) {
             // Two counterclockwise triangles, of area 2 and 0.5.
             const std::vector<float> v = {0, 0, 2, 0, 0, 2, 0, 0, -1, 0, 0, -1};
             return buildTriangleSet2D(v, false, w);
         }, 2.5},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList w;
        const Mesh m = c.build(w);
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(w.empty());
        // An assertion, because the checks below read positions by vertex number.
        ASSERT_TRUE(consistent(m));
        EXPECT_EQ(m.primitive, Primitive::Triangles);
        EXPECT_EQ(m.solid, c.solid);
        EXPECT_NEAR(totalArea(m), c.area, 0.01 * c.area);
        // All in z = 0, all facing +Z.
        const V wind = windingSum(m);
        EXPECT_GT(wind[2], 0);
        EXPECT_NEAR(wind[0], 0, 1e-4);
        // Compared exactly: z has to be a plain zero, not a rounded result.
        for (std::size_t i = 0; i < m.vertexCount(); ++i) EXPECT_EQ(vec(m.positions, i)[2], 0.f);
        EXPECT_EQ(m.texCoords.size(), 2 * m.vertexCount());
    }
}

TEST(Geometry2D, OutlinesAndPoints)
{
    const Tessellation fine{256, 16};
    vistaro::vrml::DiagnosticList w;
    const Mesh circle = buildCircle2D(1, w, fine);
    EXPECT_EQ(circle.primitive, Primitive::Lines);
    EXPECT_NEAR(lineLength(circle), 2 * kPi, 0.01);
    // A quarter of a radius 2 circle: 2 * pi / 2 = pi.
    EXPECT_NEAR(lineLength(buildArc2D(2, 0, kPi / 2, w, fine)), kPi, 0.01);
    // Equal angles: the whole circle.
    EXPECT_NEAR(lineLength(buildArc2D(1, 1, 1, w, fine)), 2 * kPi, 0.01);
    // Equal radii: the outline only.
    const Mesh edge = buildDisk2D(1, 1, false, w, fine);
    EXPECT_EQ(edge.primitive, Primitive::Lines);
    // One circumference, not two: the inner circle must not be drawn over the outer one.
    EXPECT_NEAR(lineLength(edge), 2 * kPi, 0.01);
    const std::vector<float> pts = {0, 0, 3, 0, 3, 4};
    const Mesh line = buildPolyline2D(pts);
    EXPECT_EQ(line.primitiveCount(), 2u);
    // The segments are 3 and 4 long. A closing segment back to the start would add 5 and make 12.
    EXPECT_NEAR(lineLength(line), 7, 1e-5);
    const Mesh points = buildPolypoint2D(pts);
    EXPECT_EQ(points.primitive, Primitive::Points);
    EXPECT_EQ(points.primitiveCount(), 3u);
    EXPECT_TRUE(w.empty());
}

TEST(Geometry2D, ValuesThatDrawNothingOrLessSayWhy)
{
    struct Case {
        const char *name;
        std::function<Mesh(vistaro::vrml::DiagnosticSink &)> build;
        std::size_t primitives;
        // Only whether something was reported is compared, not how often or in what words.
        bool warns;
    };
    const std::vector<Case> cases = {
        {"negative radius", [](auto &w) { return buildCircle2D(-1, w); }, 0, true},
        {"zero radius is quiet", [](auto &w) { return buildArc2D(0, 0, 1, w); }, 0, false},
        {"inner above outer", [](auto &w) { return buildDisk2D(2, 1, false, w); }, 0, true},
        {"flat rectangle", [](auto &) { return buildRectangle2D(0, 2, false); }, 0, false},
        {"incomplete triangle", [](auto &w) {
             // Four points: three make the triangle, and the fourth is left over, which costs a
             // warning but not the triangle.
             const std::vector<float> v = {0, 0, 1, 0, 0, 1, 5, 5};
             return buildTriangleSet2D(v, false, w);
         }, 1, true},
        {"one polyline point", [](auto &) { return buildPolyline2D(std::vector<float>{1, 1}); }, 0, false},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList w;
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.build(w).primitiveCount(), c.primitives);
        EXPECT_EQ(!w.empty(), c.warns);
    }
}

TEST(Geometry2D, NodesOfAnX3dWorldBuild)
{
    auto scene = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n"
                                  "DEF A Shape { geometry Rectangle2D { size 4 1 } }\n"
                                  "DEF B Shape { geometry Disk2D { innerRadius 0.5 outerRadius 1 solid TRUE } }\n"
                                  "DEF C Shape { geometry Polyline2D { lineSegments [0 0, 1 1] } }\n"
                                  "DEF D Shape { geometry ArcClose2D { closureType \"CHORD\" } }\n",
                                  "test.x3dv");
    ASSERT_TRUE(scene->ok);
    EXPECT_EQ(scene->warningCount(), 0u);
    vistaro::vrml::DiagnosticList w;
    // All the builds share w, so the last check covers the four of them. The callers use at(0),
    // which throws on an empty result and so fails the test instead of reading past the end.
    auto built = [&](const char *def) { return buildGeometry(*scene->findDef(def)->sfNode(vrml::Shape::geometry), w); };
    EXPECT_NEAR(totalArea(built("A").at(0)), 4, 1e-4);
    EXPECT_TRUE(built("B").at(0).solid);
    EXPECT_EQ(built("C").at(0).primitive, Primitive::Lines);
    // The node gives no radius or angles, so the X3D defaults apply: radius 1, from 0 to pi / 2.
    // That is pi / 4 less a triangle of 0.5, about 0.285, with a wider margin as the default
    // tessellation is coarser.
    EXPECT_NEAR(totalArea(built("D").at(0)), kPi / 4 - 0.5, 0.02);
    EXPECT_TRUE(w.empty());
}
