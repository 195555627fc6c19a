// IndexedFaceSet: colour and texture coordinate binding, vertex sharing.
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"

#include <gtest/gtest.h>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// Runs small face sets, chiefly a unit square cut along its 0-2 diagonal, through the builder and
// checks which colour or texture coordinate lands on each triangle corner. Points 0 and 2 belong
// to both of the square's faces, so the vertex count shows the binding: 4 means the shared points
// stayed whole, 6 means both were split. Corners are looked up through the index buffer, which
// keeps those checks independent of how vertices are numbered.
const std::vector<float> kSquare = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
const std::vector<std::int32_t> kTwoTriangles = {0, 1, 2, -1, 0, 2, 3, -1};
const std::vector<float> kColors = {1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0};

// Without a list from the caller, warnings go to a local one that is dropped on return, so a test
// that counts warnings must pass its own. The consistency check is non-fatal: the mesh comes back
// even when it fails.
Mesh build(const FaceSetInput &in, vistaro::vrml::DiagnosticList *warnings = nullptr)
{
    vistaro::vrml::DiagnosticList w;
    Mesh m = buildIndexedFaceSet(in, warnings ? *warnings : w);
    EXPECT_TRUE(consistent(m));
    return m;
}

std::array<float, 2> texAt(const Mesh &m, std::size_t corner)
{
    const auto v = m.indices[corner];
    return {m.texCoords[2 * v], m.texCoords[2 * v + 1]};
}

} // namespace

TEST(FaceSetBinding, ColourRules)
{
    struct Case {
        const char *name;
        bool perVertex;
        std::vector<std::int32_t> colorIndex;
        std::array<int, 6> expect; // colour at each triangle corner
        std::size_t vertices;
    };
    // In the third case point 0 carries colours 3 and 1 and point 2 carries 3 and 0, which gives 4
    // + 2 = 6 vertices. In the last case both faces use colour 2, so the shared points need no
    // split and 4 remain.
    const std::vector<Case> cases = {
        {"per vertex, colorIndex empty: by coordIndex", true, {}, {0, 1, 2, 0, 2, 3}, 4},
        {"per vertex, colorIndex equal to coordIndex", true, kTwoTriangles, {0, 1, 2, 0, 2, 3}, 4},
        {"per vertex, own colorIndex", true, {3, 3, 3, -1, 1, 0, 2, -1}, {3, 3, 3, 1, 0, 2}, 6},
        {"per face, colorIndex empty: in face order", false, {}, {0, 0, 0, 1, 1, 1}, 6},
        {"per face, colorIndex", false, {2, 2}, {2, 2, 2, 2, 2, 2}, 4},
    };
    for (const Case &c : cases) {
        FaceSetInput in;
        in.coords = kSquare;
        in.coordIndex = kTwoTriangles;
        in.colors = kColors;
        in.colorIndex = c.colorIndex;
        in.colorPerVertex = c.perVertex;
        in.creaseAngle = 1; // coplanar: smooth, so only colours can split vertices
        const Mesh m = build(in);
        ASSERT_EQ(m.primitiveCount(), 2u) << c.name;
        EXPECT_EQ(m.vertexCount(), c.vertices) << c.name;
        for (int k = 0; k < 6; ++k) EXPECT_EQ(vec(m.colors, m.indices[k]), vec(kColors, c.expect[k])) << c.name << " corner " << k;
    }
}

TEST(FaceSetBinding, MissingColoursSkipFaces)
{
    FaceSetInput in;
    in.coords = kSquare;
    in.coordIndex = kTwoTriangles;
    in.colors = std::span<const float>(kColors).first(9); // 3 colours, point 3 has none
    vistaro::vrml::DiagnosticList w;
    Mesh m = build(in, &w);
    EXPECT_EQ(m.primitiveCount(), 1u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w.items[0].message.find("face 1"), std::string::npos) << w.items[0].message;

    in.colorPerVertex = false;
    const std::vector<std::int32_t> colorIndex = {0}; // face 1 has no entry
    in.colorIndex = colorIndex;
    // Emptied so that the count below covers the second build alone.
    w.items.clear();
    m = build(in, &w);
    EXPECT_EQ(m.primitiveCount(), 1u);
    EXPECT_EQ(w.size(), 1u);
}

TEST(FaceSetBinding, TextureCoordinates)
{
    const std::vector<float> tex = {0, 0, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f};
    FaceSetInput in;
    in.coords = kSquare;
    in.coordIndex = kTwoTriangles;
    in.texCoords = tex;
    in.creaseAngle = 1;
    Mesh m = build(in);
    EXPECT_EQ(m.vertexCount(), 4u);
    EXPECT_EQ(texAt(m, 2), (std::array<float, 2>{0.5f, 0.5f})) << "by coordIndex";

    // Point 2 reads entry 1, (0.5, 0), in face 0 but entry 0, (0, 0), in face 1; corner 4 is that
    // second use.
    const std::vector<std::int32_t> texIndex = {3, 2, 1, -1, 0, 0, 0, -1};
    in.texCoordIndex = texIndex;
    m = build(in);
    EXPECT_EQ(m.vertexCount(), 6u) << "point 0 and 2 carry two texture coordinates each";
    EXPECT_EQ(texAt(m, 0), (std::array<float, 2>{0, 0.5f}));
    EXPECT_EQ(texAt(m, 4), (std::array<float, 2>{0, 0}));
}

TEST(FaceSetBinding, DefaultTextureCoordinatesFromTheBoundingBox)
{
    // Box 4 (z) x 2 (x) x 0 (y): S runs along z, T along x, both scaled by the z size.
    const std::vector<float> coords = {0, 5, 0, 0, 5, 4, 2, 5, 4, 2, 5, 0};
    const std::vector<std::int32_t> index = {0, 1, 2, 3, -1};
    FaceSetInput in;
    in.coords = coords;
    in.coordIndex = index;
    const Mesh m = build(in);
    ASSERT_EQ(m.texCoords.size(), 8u);
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V p = vec(m.positions, v);
        // No minimum is subtracted here because the box starts at 0 on both x and z. Point (2, 5,
        // 4) must get S = 4 / 4 = 1 and T = 2 / 4 = 0.5.
        EXPECT_FLOAT_EQ(m.texCoords[2 * v], p[2] / 4) << v;
        EXPECT_FLOAT_EQ(m.texCoords[2 * v + 1], p[0] / 4) << v;
    }

    // Equal sizes: X before Y before Z.
    const std::vector<float> cube = {0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0};
    // Flat at z = 0, so x and y tie at size 2: S must take x and T must take y.
    in.coords = cube;
    const Mesh eq = build(in);
    for (std::size_t v = 0; v < eq.vertexCount(); ++v) {
        const V p = vec(eq.positions, v);
        EXPECT_FLOAT_EQ(eq.texCoords[2 * v], p[0] / 2);
        EXPECT_FLOAT_EQ(eq.texCoords[2 * v + 1], p[1] / 2);
    }

    in.defaultTexCoords = false;
    EXPECT_TRUE(build(in).texCoords.empty());
}

TEST(FaceSetBinding, CcwAndSolidArePassedOn)
{
    FaceSetInput in;
    in.coords = kSquare;
    in.coordIndex = kTwoTriangles;
    in.ccw = false;
    in.solid = false;
    const Mesh m = build(in);
    EXPECT_FALSE(m.ccw);
    EXPECT_FALSE(m.solid);
    // The square runs counter-clockwise seen from +z, so reversing it must turn the normal towards
    // -z.
    EXPECT_LT(vec(m.normals, 0)[2], 0) << "generated normals face the clockwise side";
}
