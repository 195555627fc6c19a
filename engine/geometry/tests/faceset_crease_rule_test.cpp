// IndexedFaceSet creaseAngle (ISO/IEC 14772-1 §6.23): corners split only across edges
// whose faces meet at the crease angle or more; faces that merely share a point, however
// far apart their normals, do not split it. Vertices are shared wherever the point and
// its normal agree.
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// A four-sided pyramid without base, its faces 30 degrees off the vertical: neighbours
// meet at 41.4 degrees, opposite faces (sharing only the apex) at 60.
const float kH = float(std::tan(std::numbers::pi / 6));
const std::vector<float> kPyramid = {0, kH, 0, -1, 0, -1, 1, 0, -1, 1, 0, 1, -1, 0, 1};
const std::vector<std::int32_t> kPyramidFaces = {0, 2, 1, -1, 0, 3, 2, -1, 0, 4, 3, -1, 0, 1, 4, -1};

// A sheet folded along x = 0 by `fold` radians, 3 x 2 points.
std::vector<float> foldedSheet(float fold)
{
    const float y = std::tan(fold / 2);
    return {-1, y, 0, 0, 0, 0, 1, y, 0, -1, y, 1, 0, 0, 1, 1, y, 1};
}
const std::vector<std::int32_t> kSheetFaces = {0, 3, 4, 1, -1, 1, 4, 5, 2, -1};

std::size_t verticesAt(const Mesh &m, V p)
{
    std::size_t n = 0;
    for (std::size_t v = 0; v < m.vertexCount(); ++v) n += len(sub(vec(m.positions, v), p)) < 1e-6f;
    return n;
}

} // namespace

TEST(FaceSetCreaseRule, SplitsExactlyAcrossCreasedEdges)
{
    struct Case {
        const char *what;
        const std::vector<float> coords;
        const std::vector<std::int32_t> &faces;
        float crease;
        V at;
        std::size_t atPoint, total;
    };
    const Case cases[] = {
        {"pyramid, every edge creased", kPyramid, kPyramidFaces, 0.5f, {0, kH, 0}, 4, 12},
        // Opposite faces are beyond the angle but share no edge: no split anywhere.
        {"pyramid, edges smooth, opposite faces apart", kPyramid, kPyramidFaces, 0.9f, {0, kH, 0}, 1, 5},
        {"pyramid, everything smooth", kPyramid, kPyramidFaces, 1.1f, {0, kH, 0}, 1, 5},
        {"fold below the angle", foldedSheet(0.4f), kSheetFaces, 0.5f, {0, 0, 0}, 1, 6},
        {"fold beyond the angle", foldedSheet(0.6f), kSheetFaces, 0.5f, {0, 0, 0}, 2, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaceSetInput in;
        in.coords = c.coords;
        in.coordIndex = c.faces;
        in.creaseAngle = c.crease;
        in.defaultTexCoords = false;
        vistaro::vrml::DiagnosticList w;
        const Mesh m = buildIndexedFaceSet(in, w);
        ASSERT_TRUE(consistent(m));
        EXPECT_EQ(verticesAt(m, c.at), c.atPoint);
        EXPECT_EQ(m.vertexCount(), c.total);
        // Corners of faces joined across a smooth edge have one normal.
        for (std::size_t t = 0; t < m.primitiveCount(); ++t)
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(len(vec(m.normals, m.indices[3 * t + k])), 1, 1e-5);
    }
}

TEST(FaceSetCreaseRule, SmoothApexNormalIsTheFans)
{
    FaceSetInput in;
    in.coords = kPyramid;
    in.coordIndex = kPyramidFaces;
    in.creaseAngle = 0.9f;
    vistaro::vrml::DiagnosticList w;
    const Mesh m = buildIndexedFaceSet(in, w);
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        const V n = vec(m.normals, m.indices[3 * t]);
        EXPECT_NEAR(n[1], 1, 1e-5) << "the four faces averaged";
    }
}

TEST(FaceSetCreaseRule, SharedVerticesFollowEveryAttribute)
{
    // Smooth everywhere: one vertex per point, unless a colour or texture coordinate per
    // corner tells two corners of a point apart.
    const std::vector<float> colors = {1, 0, 0, 0, 1, 0};
    const std::vector<float> tex = {0, 0, 1, 1};
    const std::vector<std::int32_t> byCorner = {0, 0, 0, 0, -1, 1, 1, 1, 1, -1}; // the fold's two sides apart
    struct Case {
        const char *what;
        bool colour, texture;
        std::size_t total;
    };
    const Case cases[] = {
        {"nothing per corner", false, false, 6},
        {"colours per corner", true, false, 8},
        {"texture coordinates per corner", false, true, 8},
        {"both, splitting the same corners", true, true, 8},
    };
    const std::vector<float> sheet = foldedSheet(0.2f);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FaceSetInput in;
        in.coords = sheet;
        in.coordIndex = kSheetFaces;
        in.creaseAngle = 1;
        in.defaultTexCoords = false;
        if (c.colour) {
            in.colors = colors;
            in.colorIndex = byCorner;
        }
        if (c.texture) {
            in.texCoords = tex;
            in.texCoordIndex = byCorner;
        }
        vistaro::vrml::DiagnosticList w;
        const Mesh m = buildIndexedFaceSet(in, w);
        ASSERT_TRUE(consistent(m));
        EXPECT_EQ(m.vertexCount(), c.total);
        EXPECT_EQ(m.primitiveCount(), 4u);
    }
}
