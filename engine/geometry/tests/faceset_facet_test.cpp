// facetNormals: flat planar faces come without normals, their vertices shared by point;
// anything that needs a normal per corner keeps them.
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"
#include "geometry/detail/Grid.h"

#include <gtest/gtest.h>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// Builds meshes with facetNormals set and checks whether the normals array is left out, for face
// sets and for elevation grids. It may be empty only if each triangle's own plane gives the right
// shading, so a non-zero crease angle, given normals or a face out of its plane must keep it.
// Where it is empty, the tests fall back on the winding, because the cross product of a triangle
// is then the only source of its front side.
const std::vector<float> kCube = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
const std::vector<std::int32_t> kCubeFaces = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                              2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};
// An L in the z = 0 plane (concave), and a quad folded out of its plane.
const std::vector<float> kL = {0, 0, 0, 2, 0, 0, 2, 1, 0, 1, 1, 0, 1, 2, 0, 0, 2, 0};
const std::vector<std::int32_t> kLFace = {0, 1, 2, 3, 4, 5, -1};
const std::vector<float> kFolded = {0, 0, 0, 1, 0, 0, 1, 1, 0.5f, 0, 1, 0};
const std::vector<std::int32_t> kQuad = {0, 1, 2, 3, -1};
const std::vector<float> kUp = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
const std::vector<float> kTwoColours = {1, 0, 0, 0, 0, 1};
// One entry per cube face, alternating, so that neighbouring faces often differ in colour.
const std::vector<std::int32_t> kFaceColours = {0, 1, 0, 1, 0, 1};

} // namespace

TEST(FaceSetFacet, NormalsLeftOutOnlyWhereThePlaneSuffices)
{
    struct Case {
        const char *name;
        // A view instead of a copy, so that data() still tells below which of the named arrays a
        // case uses.
        std::span<const float> coords;
        std::span<const std::int32_t> faces;
        float crease = 0;
        std::span<const float> normals = {};
        bool perFaceColours = false;
        bool facet;                 // normals left out
        std::size_t vertices;
    };
    // The 14 comes from counting distinct colours at each cube corner: points 1 and 7 touch three
    // faces of one colour, the other six points see both, so 2 * 1 + 6 * 2 = 14. The creased cube
    // needs a normal per face and corner, 6 * 4 = 24.
    const std::vector<Case> cases = {
        {"flat cube", kCube, kCubeFaces, 0, {}, false, true, 8},
        {"concave planar polygon", kL, kLFace, 0, {}, false, true, 6},
        {"colour per face: vertices per point and colour", kCube, kCubeFaces, 0, {}, true, true, 14},
        {"creased cube", kCube, kCubeFaces, 0.5f, {}, false, false, 24},
        {"quad out of its plane", kFolded, kQuad, 0, {}, false, false, 4},
        {"given normals", kFolded, kQuad, 0, kUp, false, false, 4},
    };
    for (const Case &c : cases) {
        FaceSetInput in;
        in.coords = c.coords;
        in.coordIndex = c.faces;
        // Needed for the L, which is concave; the other faces must give the same result either
        // way.
        in.convex = false;
        in.creaseAngle = c.crease;
        in.normals = c.normals;
        if (c.perFaceColours) {
            in.colors = kTwoColours;
            in.colorIndex = kFaceColours;
            in.colorPerVertex = false;
        }
        in.facetNormals = true;
        vistaro::vrml::DiagnosticList warnings;
        const Mesh m = buildIndexedFaceSet(in, warnings);
        EXPECT_TRUE(consistent(m)) << c.name;
        EXPECT_TRUE(warnings.empty()) << c.name;
        EXPECT_EQ(m.normals.empty(), c.facet) << c.name;
        EXPECT_EQ(m.vertexCount(), c.vertices) << c.name;
        ASSERT_GT(m.primitiveCount(), 0u) << c.name;
        if (!c.facet) continue;
        // The plane's normal comes from the winding: it must point to the front.
        const V front = c.coords.data() == kL.data() ? V{0, 0, 1} : V{0, 0, 0};
        // The cube is centred on the origin, so a normal points outwards when its dot product with
        // a corner of its own triangle is positive. The L has no inside, so it is compared with +z
        // instead.
        for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
            const V n = triangleCross(m, t);
            if (c.coords.data() == kL.data()) EXPECT_GT(dotv(n, front), 0) << c.name;
            else EXPECT_GT(dotv(n, vec(m.positions, m.indices[3 * t])), 0) << c.name << ": outwards";
            // Each quad gives two triangles in face order, so t / 2 is the face number: triangles
            // 0 and 1 are face 0, 2 and 3 are face 1.
            if (c.perFaceColours) {
                // Both triangles of face f carry colour kFaceColours[f] at all corners.
                const V want = t / 2 % 2 ? V{0, 0, 1} : V{1, 0, 0};
                for (int k = 0; k < 3; ++k) EXPECT_EQ(vec(m.colors, m.indices[3 * t + k]), want) << c.name;
            }
        }
    }
}

TEST(FaceSetFacet, BentFaceFoundLateKeepsNormalsAndWarnsOnce)
{
    // The faces are scanned again once a bent one shows up; the broken face before it
    // is still reported once.
    const std::vector<std::int32_t> faces = {0, 1, 9, -1, 0, 1, 2, 3, -1};
    FaceSetInput in;
    in.coords = kFolded;
    in.coordIndex = faces;
    in.facetNormals = true;
    vistaro::vrml::DiagnosticList warnings;
    const Mesh m = buildIndexedFaceSet(in, warnings);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings.items[0].message.find("face 0"), std::string::npos) << warnings.items[0].message;
    EXPECT_EQ(m.primitiveCount(), 2u);
    // Equal sizes mean one normal for each vertex.
    EXPECT_EQ(m.normals.size(), m.positions.size());
}

TEST(FaceSetFacet, ElevationGridFacetOnlyWhenItsCellsArePlanar)
{
    // The raised middle point of the 3 x 3 grid is a corner of all four cells, so not one of them
    // stays planar.
    const std::vector<float> level(9, 0.5f), warped = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    for (const auto &[heights, facet] : {std::pair{&level, true}, std::pair{&warped, false}}) {
        ElevationGridInput in;
        in.xDimension = in.zDimension = 3;
        in.height = *heights;
        in.facetNormals = true;
        vistaro::vrml::DiagnosticList warnings;
        const Mesh m = buildElevationGrid(in, warnings);
        // Four cells of two triangles each, whether or not the normals are kept.
        ASSERT_EQ(m.primitiveCount(), 8u);
        EXPECT_EQ(m.normals.empty(), facet);
        if (facet) {
            EXPECT_EQ(m.vertexCount(), 9u) << "one vertex per grid point";
            for (std::size_t t = 0; t < m.primitiveCount(); ++t) EXPECT_GT(triangleCross(m, t)[1], 0) << "faces up";
        }
    }
}
