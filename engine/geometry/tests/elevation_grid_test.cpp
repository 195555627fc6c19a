// ElevationGrid.
#include "MeshChecks.h"
#include "geometry/detail/Grid.h"

#include <gtest/gtest.h>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

Mesh grid(std::vector<float> heights, float crease = 0, vistaro::vrml::DiagnosticList *warnings = nullptr,
          std::span<const float> colors = {}, bool colorPerVertex = true)
{
    ElevationGridInput in;
    in.xDimension = 3;
    in.zDimension = 3;
    in.xSpacing = 2;
    in.zSpacing = 1;
    in.height = heights;
    in.creaseAngle = crease;
    in.colors = colors;
    in.colorPerVertex = colorPerVertex;
    vistaro::vrml::DiagnosticList w;
    Mesh m = buildElevationGrid(in, warnings ? *warnings : w);
    EXPECT_TRUE(consistent(m));
    return m;
}

} // namespace

TEST(ElevationGrid, FlatGridFacesUpWithDefaultTexture)
{
    const Mesh m = grid(std::vector<float>(9, 0.5f));
    EXPECT_EQ(m.primitiveCount(), 8u);
    EXPECT_NEAR(totalArea(m), 4 * 2, 1e-5);
    EXPECT_GT(windingSum(m)[1], 0) << "counter-clockwise seen from above";
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V p = vec(m.positions, v);
        EXPECT_EQ(vec(m.normals, v), (V{0, 1, 0}));
        EXPECT_FLOAT_EQ(p[1], 0.5f);
        // (0,0) at the first vertex, (1,1) at the last; S along +X, T along +Z.
        EXPECT_FLOAT_EQ(m.texCoords[2 * v], p[0] / 4);
        EXPECT_FLOAT_EQ(m.texCoords[2 * v + 1], p[2] / 2);
    }
    EXPECT_EQ(m.bounds.max, (vistaro::math::Vec3{4, 0.5f, 2}));
}

TEST(ElevationGrid, CreaseAngleOnARidge)
{
    // A ridge along z: heights 0 1 0 across x (45 degrees each side).
    const std::vector<float> ridge = {0, 1, 0, 0, 1, 0, 0, 1, 0};
    EXPECT_EQ(grid(ridge, 0).vertexCount(), 16u) << "flat: every quad on its own";
    EXPECT_EQ(grid(ridge, 0.5f).vertexCount(), 12u) << "sharp ridge: the ridge points are split";
    const Mesh smooth = grid(ridge, 2);
    EXPECT_EQ(smooth.vertexCount(), 9u);
    for (std::size_t v = 0; v < smooth.vertexCount(); ++v)
        if (vec(smooth.positions, v)[0] == 2) {
            EXPECT_NEAR(vec(smooth.normals, v)[1], 1, 1e-6) << "ridge normal points up";
        }
}

TEST(ElevationGrid, ColourPerVertexAndPerQuad)
{
    std::vector<float> perQuad;
    for (int q = 0; q < 4; ++q) perQuad.insert(perQuad.end(), {float(q), 0, 0});
    const Mesh quads = grid(std::vector<float>(9, 0), 0, nullptr, perQuad, false);
    // Quads go along x first: triangles 2q, 2q+1 belong to quad q.
    for (std::size_t t = 0; t < quads.primitiveCount(); ++t)
        for (int k = 0; k < 3; ++k) EXPECT_EQ(vec(quads.colors, quads.indices[3 * t + k])[0], float(t / 2));

    std::vector<float> perVertex;
    for (int v = 0; v < 9; ++v) perVertex.insert(perVertex.end(), {float(v), 0, 0});
    const Mesh verts = grid(std::vector<float>(9, 0), 1, nullptr, perVertex, true);
    for (std::size_t v = 0; v < verts.vertexCount(); ++v) {
        const V p = vec(verts.positions, v);
        EXPECT_EQ(vec(verts.colors, v)[0], p[0] / 2 + 3 * p[2]);
    }
}

TEST(ElevationGrid, BadDimensionsAndShortHeights)
{
    vistaro::vrml::DiagnosticList w;
    ElevationGridInput in;
    in.xDimension = 1;
    in.zDimension = 5;
    const std::vector<float> h(5, 0);
    in.height = h;
    EXPECT_EQ(buildElevationGrid(in, w).primitiveCount(), 0u);
    in.xDimension = -3;
    EXPECT_EQ(buildElevationGrid(in, w).primitiveCount(), 0u);

    EXPECT_TRUE(w.empty()) << "a grid of no cells is no error";

    const Mesh m = grid({1, 1, 1}, 0, &w);
    EXPECT_EQ(m.primitiveCount(), 0u) << "a grid with fewer heights than points draws nothing";
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w.items[0].message.find("3 heights for 3 x 3 points"), std::string::npos) << w.items[0].message;
}
