// The X3D triangle, fan, strip and line sets: their faces against hand-made triangles,
// and the meshes built from the nodes (attributes by vertex and by face, ColorRGBA).
#include "MeshChecks.h"
#include "geometry/Build.h"
#include "geometry/detail/TriangleSets.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::geometry;
using I = std::vector<std::int32_t>;

// Tests the X3D sets in two stages: first the functions that turn counts or index runs into plain
// face lists ended by -1, compared entry by entry, then whole nodes parsed from text and built
// into meshes. The first stage pins winding and how leftovers are handled; the second adds areas,
// colours and warnings. Mesh tests go through build(), which hides the parsing.
TEST(TriangleSets, FacesOfEachForm)
{
    EXPECT_EQ(triangleSetFaces(7), (I{0, 1, 2, -1, 3, 4, 5, -1})); // the 7th point makes no triangle
    // Eight indices make two triangles; the two left over are dropped.
    EXPECT_EQ(indexedTriangleSetFaces(I{4, 5, 6, 1, 2, 3, 9, 9}), (I{4, 5, 6, -1, 1, 2, 3, -1}));
    // Fans turn around their first point; strips keep one winding by swapping every other triangle.
    EXPECT_EQ(fanSetFaces(I{4, 3}, 7), (I{0, 1, 2, -1, 0, 2, 3, -1, 4, 5, 6, -1}));
    // The second triangle, points 1 2 3, is written 2 1 3 to face the same way as the first.
    EXPECT_EQ(stripSetFaces(I{5}, 5), (I{0, 1, 2, -1, 2, 1, 3, -1, 2, 3, 4, -1}));
    // The run 1 2 is too short for a triangle and gives nothing, and the last run needs no -1.
    EXPECT_EQ(indexedFanSetFaces(I{7, 8, 9, 10, -1, 1, 2, -1, 3, 4, 5}), (I{7, 8, 9, -1, 7, 9, 10, -1, 3, 4, 5, -1}));
    // A doubled -1 is just an empty run. Swapping starts afresh with each strip, so 5 6 7 keeps
    // its order.
    EXPECT_EQ(indexedStripSetFaces(I{0, 1, 2, 3, -1, -1, 5, 6, 7}), (I{0, 1, 2, -1, 2, 1, 3, -1, 5, 6, 7, -1}));
    // Counts past the points end at the last point; non-positive counts are skipped.
    EXPECT_EQ(fanSetFaces(I{0, -2, 5}, 4), (I{0, 1, 2, -1, 0, 2, 3, -1}));
    // The third count asks for four points but only point 5 remains. It is kept as a polyline of
    // one point, which has no segment to draw.
    EXPECT_EQ(lineSetPolylines(I{2, 3, 4}, 6), (I{0, 1, -1, 2, 3, 4, -1, 5, -1}));
}

namespace {

// Wraps the text in a Shape and builds its geometry. Only build warnings reach `warnings`; reader
// errors fail the expectation here. A world without roots returns no meshes, so the caller's size
// assertion reports it instead of a crash.
std::vector<Mesh> build(const std::string &geometry, vistaro::vrml::DiagnosticSink &warnings)
{
    auto scene = vrml::readString("#X3D V3.0 utf8\nShape { geometry " + geometry + " }\n", "test.x3dv");
    EXPECT_TRUE(scene->ok && scene->errorCount() == 0);
    if (scene->roots.empty()) return {};
    return buildGeometry(*scene->roots[0]->sfNode(vrml::Shape::geometry), warnings);
}

using RGBA = std::array<float, 4>;
// Fits only meshes with four colour components; with three it would read across vertices, so check
// colorComponents first.
RGBA rgba(const Mesh &m, std::size_t v) { return {m.colors[4 * v], m.colors[4 * v + 1], m.colors[4 * v + 2], m.colors[4 * v + 3]}; }

} // namespace

TEST(TriangleSets, MeshesFromTheNodes)
{
    const std::string square = "coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 0 1 0 ] }";
    // Strips need their points in zigzag order, so the plain strip lists its own and the indexed
    // one reorders the square: 1 2 0 3 gives triangles 1 2 0 and 0 2 3, which together cover it
    // once.
    struct Case {
        std::string geometry;
        std::size_t triangles;
        double area;
    } cases[] = {
        {"IndexedTriangleSet { index [ 0 1 2 0 2 3 ] " + square + " }", 2, 1.0},
        {"TriangleSet { coord Coordinate { point [ 0 0 0, 2 0 0, 0 2 0 ] } }", 1, 2.0},
        {"TriangleFanSet { fanCount [ 4 ] " + square + " }", 2, 1.0},
        {"TriangleStripSet { stripCount [ 4 ] coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0, 1 1 0 ] } }", 2, 1.0},
        {"IndexedTriangleFanSet { index [ 0 1 2 3 ] " + square + " }", 2, 1.0},
        {"IndexedTriangleStripSet { index [ 1 2 0 3 ] " + square + " }", 2, 1.0},
    };
    for (const Case &c : cases) {
        vistaro::vrml::DiagnosticList warnings;
        auto meshes = build(c.geometry, warnings);
        ASSERT_EQ(meshes.size(), 1u) << c.geometry;
        EXPECT_TRUE(warnings.empty()) << c.geometry;
        EXPECT_EQ(meshes[0].primitiveCount(), c.triangles) << c.geometry;
        EXPECT_NEAR(test::totalArea(meshes[0]), c.area, 1e-5) << c.geometry;
        // Every triangle faces +z, the way its first one is wound.
        for (std::size_t t = 0; t < meshes[0].primitiveCount(); ++t)
            EXPECT_GT(test::triangleCross(meshes[0], t)[2], 0) << c.geometry << " triangle " << t;
    }
}

TEST(TriangleSets, ColoursByVertexAndByFace)
{
    vistaro::vrml::DiagnosticList warnings;
    auto byFace = build("TriangleSet { colorPerVertex FALSE color ColorRGBA { color [ 1 0 0 0.5, 0 0 1 1 ] }"
                        " coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0, 0 0 1, 1 0 1, 0 1 1 ] } }",
                        warnings);
    ASSERT_EQ(byFace.size(), 1u);
    const Mesh &m = byFace[0];
    ASSERT_EQ(m.colorComponents, 4);
    ASSERT_EQ(m.colors.size(), 4 * m.vertexCount());
    // The second triangle's corners are opaque blue, the first's half-transparent red.
    EXPECT_EQ(rgba(m, m.indices[0]), (RGBA{1, 0, 0, 0.5f}));
    // Index 5 is the last corner of the second triangle, index 0 above the first corner of the
    // first.
    EXPECT_EQ(rgba(m, m.indices[5]), (RGBA{0, 0, 1, 1}));

    // The index runs backwards to tell colour by point number from colour by order of use: point 2
    // comes first but must be blue, not red.
    auto byVertex = build("IndexedTriangleSet { index [ 2 1 0 ] color Color { color [ 1 0 0, 0 1 0, 0 0 1 ] }"
                          " coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } }",
                          warnings);
    ASSERT_EQ(byVertex.size(), 1u);
    EXPECT_EQ(byVertex[0].colorComponents, 3);
    for (std::size_t v = 0; v < byVertex[0].vertexCount(); ++v) {
        const test::V p = test::vec(byVertex[0].positions, v), c = test::vec(byVertex[0].colors, v);
        // The expected colour follows from the position, as vertex order in the mesh is left open:
        // x = 1 is point 1, y = 1 is point 2, the rest point 0.
        const test::V expected = p[0] == 1 ? test::V{0, 1, 0} : p[1] == 1 ? test::V{0, 0, 1} : test::V{1, 0, 0};
        EXPECT_EQ(c, expected);
    }

    // ColorRGBA, alpha and all, colours VRML97's geometry nodes in X3D worlds too.
    const std::string points = " coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } }";
    for (const std::string &g : {"IndexedFaceSet { coordIndex [ 0 1 2 -1 ] colorPerVertex FALSE" + points,
                                "IndexedLineSet { coordIndex [ 0 1 2 -1 ] colorPerVertex FALSE" + points,
                                "LineSet { vertexCount [ 3 ] colorPerVertex FALSE" + points,
                                "PointSet {" + points,
                                std::string("ElevationGrid { xDimension 2 zDimension 2 height [ 0 0 0 0 ] "
                                            "colorPerVertex FALSE }")}) {
        // Three equal colours suit every node here, whether it takes one for a face or polyline or
        // one for each of three points.
        const std::string colour = " color ColorRGBA { color [ 0 1 0 0.5, 0 1 0 0.5, 0 1 0 0.5 ] } ";
        // Puts the colour field right after the node's first brace, which works for any node text.
        auto meshes = build(g.substr(0, g.find('{') + 1) + colour + g.substr(g.find('{') + 1), warnings);
        ASSERT_EQ(meshes.size(), 1u) << g;
        ASSERT_EQ(meshes[0].colorComponents, 4) << g;
        ASSERT_EQ(meshes[0].colors.size(), 4 * meshes[0].vertexCount()) << g;
        for (std::size_t v = 0; v < meshes[0].vertexCount(); ++v)
            EXPECT_EQ(rgba(meshes[0], v), (RGBA{0, 1, 0, 0.5f})) << g;
    }
    // The list is shared by all the builds above, so none of them may have warned.
    EXPECT_TRUE(warnings.empty());
}

TEST(TriangleSets, LineSetAndBadIndices)
{
    vistaro::vrml::DiagnosticList warnings;
    auto lines = build("LineSet { vertexCount [ 3 2 ] coord Coordinate { point [ 0 0 0, 1 0 0, 1 1 0, 5 5 5, 6 6 6 ] } }",
                       warnings);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].primitive, Primitive::Lines);
    // Two segments and one. Joining the two polylines would make a fourth.
    EXPECT_EQ(lines[0].primitiveCount(), 3u);
    auto bad = build("IndexedTriangleSet { index [ 0 1 7 0 1 2 ] coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } }",
                     warnings);
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].primitiveCount(), 1u);
    // Index 7 is past the three points and costs only its own triangle. As the list is shared, a
    // count of 1 also shows that the line set reported nothing.
    ASSERT_EQ(warnings.size(), 1u);
    // The message has to name the node as written in the world.
    EXPECT_NE(warnings.items[0].message.find("IndexedTriangleSet"), std::string::npos) << warnings.items[0].message;
}
