// Counting a geometry node draws the same triangles, lines, points, bounds and warnings as
// building it: concave and bent faces, degenerate and bad faces, every face-set kind.
#include "geometry/Build.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::geometry;

TEST(CountGeometry, SameAsTheBuild)
{
    const char *cases[] = {
        // Concave (ear-clipped), a repeated corner, a zero-area face, an out-of-range index.
        "IndexedFaceSet { convex FALSE creaseAngle 1 coord Coordinate { point [0 0 0, 4 0 0, 4 4 0, 2 1 0, 0 4 0, 9 9 9] }"
        " coordIndex [0 1 2 3 4 -1, 0 1 1 2 -1, 0 0 0 -1, 0 1 7 -1] }",
        // A face bent out of its plane, colours per face with one missing.
        "IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 1, 0 1 0] } colorPerVertex FALSE"
        " color Color { color [1 0 0] } coordIndex [0 1 2 3 -1, 0 2 3 -1] }",
        "ElevationGrid { xDimension 4 zDimension 3 height [0 1 0 2, 1 2 1 0, 0 1 0 1] creaseAngle 0.5 }",
        "ElevationGrid { xDimension 3 zDimension 3 height [0 1] }",
        "Extrusion { creaseAngle 1 }",
        "IndexedLineSet { coord Coordinate { point [0 0 0, 1 0 0, 1 1 0] } coordIndex [0 1 2 -1, 0 5 -1] }",
        "PointSet { coord Coordinate { point [0 0 0, 1 2 3] } }",
        "Cone { }",
        "Box { size 1 2 3 }",
    };
    for (const char *g : cases) {
        SCOPED_TRACE(g);
        auto scene = vrml::readString(std::string("#VRML V2.0 utf8\nShape { geometry ") + g + " }", "test.wrl");
        ASSERT_TRUE(scene->ok);
        const vrml::NodePtr &node = scene->roots.at(0)->sfNode(vrml::Shape::geometry);
        vrml::DiagnosticList built, counted;
        std::size_t triangles = 0, lines = 0, points = 0;
        Bounds bounds;
        for (const Mesh &m : buildGeometry(*node, built)) {
            (m.primitive == Primitive::Triangles ? triangles : m.primitive == Primitive::Lines ? lines : points) +=
                m.primitiveCount();
            bounds.extend(m.bounds);
        }
        const GeometryCount count = countGeometry(*node, counted);
        EXPECT_EQ(count.triangles, triangles);
        EXPECT_EQ(count.lines, lines);
        EXPECT_EQ(count.points, points);
        EXPECT_EQ(count.bounds.min, bounds.min);
        EXPECT_EQ(count.bounds.max, bounds.max);
        EXPECT_EQ(counted.messages(), built.messages());
        EXPECT_TRUE(triangles + lines + points > 0 || !built.empty()); // every case shows something
    }
}
