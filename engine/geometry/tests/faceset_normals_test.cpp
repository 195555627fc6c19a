// IndexedFaceSet: generated (creased) and given normals.
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

const std::vector<float> kCube = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1};
const std::vector<std::int32_t> kCubeFaces = {0, 3, 2, 1, -1, 4, 5, 6, 7, -1, 0, 1, 5, 4, -1,
                                              2, 3, 7, 6, -1, 1, 2, 6, 5, -1, 0, 4, 7, 3, -1};

Mesh build(FaceSetInput in, vistaro::vrml::DiagnosticList *warnings = nullptr)
{
    vistaro::vrml::DiagnosticList w;
    Mesh m = buildIndexedFaceSet(in, warnings ? *warnings : w);
    EXPECT_TRUE(consistent(m));
    return m;
}

V cornerNormal(const Mesh &m, std::size_t t, int k) { return vec(m.normals, m.indices[3 * t + k]); }

V unit(V v)
{
    const float l = len(v);
    return {v[0] / l, v[1] / l, v[2] / l};
}

void expectNear(V a, V b, const char *what, float tol = 1e-4f)
{
    EXPECT_NEAR(a[0], b[0], tol) << what;
    EXPECT_NEAR(a[1], b[1], tol) << what;
    EXPECT_NEAR(a[2], b[2], tol) << what;
}

// Quads in a strip along a profile in the x-y plane, extruded along z; each
// angle turns the profile before the next quad.
std::vector<float> foldedStrip(const std::vector<float> &angles)
{
    std::vector<float> c;
    float x = 0, y = 0, dir = 0;
    for (std::size_t i = 0; i <= angles.size(); ++i) {
        c.insert(c.end(), {x, y, 0, x, y, 1});
        if (i < angles.size()) {
            dir += angles[i];
            x += std::cos(dir);
            y += std::sin(dir);
        }
    }
    return c;
}

} // namespace

TEST(FaceSetNormals, CubeFlatSmoothAndCreased)
{
    struct Case { const char *name; float crease; std::size_t vertices; bool smooth; };
    const std::vector<Case> cases = {
        {"creaseAngle 0: flat", 0, 24, false},
        {"creaseAngle 0.5: crease at 90 degrees", 0.5f, 24, false},
        {"creaseAngle 1.6: smooth", 1.6f, 8, true},
        {"creaseAngle pi: smooth", float(std::numbers::pi), 8, true},
    };
    for (const Case &c : cases) {
        FaceSetInput in;
        in.coords = kCube;
        in.coordIndex = kCubeFaces;
        in.creaseAngle = c.crease;
        const Mesh m = build(in);
        ASSERT_EQ(m.primitiveCount(), 12u) << c.name;
        EXPECT_EQ(m.vertexCount(), c.vertices) << c.name;
        for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
            const V face = unit(triangleCross(m, t));
            EXPECT_GT(dotv(face, vec(m.positions, m.indices[3 * t])), 0) << c.name << ": faces point outwards";
            for (int k = 0; k < 3; ++k) {
                const V n = cornerNormal(m, t, k);
                EXPECT_NEAR(len(n), 1, 1e-5) << c.name;
                if (c.smooth) expectNear(n, unit(vec(m.positions, m.indices[3 * t + k])), c.name);
                else expectNear(n, face, c.name);
            }
        }
    }
}

TEST(FaceSetNormals, CreaseSplitsOnlySharpEdges)
{
    // Three quads: 10 degrees between the first two, 60 between the last two.
    const float deg = float(std::numbers::pi / 180);
    const auto coords = foldedStrip({0, 10 * deg, 60 * deg});
    FaceSetInput in;
    in.coords = coords;
    const std::vector<std::int32_t> idx = {0, 2, 3, 1, -1, 2, 4, 5, 3, -1, 4, 6, 7, 5, -1};
    in.coordIndex = idx;
    in.creaseAngle = 0.5f;
    const Mesh m = build(in);
    ASSERT_EQ(m.primitiveCount(), 6u);
    // 8 points; the 60-degree edge (points 4 and 5) is split in two.
    EXPECT_EQ(m.vertexCount(), 10u);
    const V f0 = unit(triangleCross(m, 0)), f1 = unit(triangleCross(m, 2)), f2 = unit(triangleCross(m, 4));
    const V mid01 = unit({f0[0] + f1[0], f0[1] + f1[1], f0[2] + f1[2]});
    // Quad 1 starts at points 2,3 (smooth with quad 0) and ends at 4,5 (sharp).
    for (std::size_t t : {2u, 3u}) {
        for (int k = 0; k < 3; ++k) {
            const V p = vec(m.positions, m.indices[3 * t + k]);
            const V n = cornerNormal(m, t, k);
            if (p[0] < 1.5f) expectNear(n, mid01, "smooth edge");
            else expectNear(n, f1, "sharp edge");
        }
    }
    for (int k = 0; k < 3; ++k) expectNear(cornerNormal(m, 4, k), f2, "last quad is flat");
}

TEST(FaceSetNormals, CreaseRuleIsPerFaceNotTransitive)
{
    // Faces A, B, C around one vertex at 20 degrees steps, crease 30 degrees:
    // A smooths with B, C with B, B with both, A never with C.
    const float deg = float(std::numbers::pi / 180);
    FaceSetInput in;
    std::vector<float> pts = {0, 0, 0};
    std::vector<std::int32_t> faces;
    // Three faces sharing point 0, normals tilted 0, 20, 40 degrees about the x axis.
    for (int i = 0; i < 3; ++i) {
        const float a = i * 20 * deg;
        const V n = {0, std::cos(a), std::sin(a)};
        // Two in-plane directions orthogonal to n.
        const V u = {1, 0, 0}, v = crossv(n, u);
        const std::int32_t base = std::int32_t(pts.size() / 3);
        pts.insert(pts.end(), {u[0], u[1], u[2], v[0] + u[0], v[1] + u[1], v[2] + u[2]});
        faces.insert(faces.end(), {0, base, base + 1, -1});
    }
    in.coords = pts;
    in.coordIndex = faces;
    in.creaseAngle = 30 * deg;
    const Mesh m = build(in);
    ASSERT_EQ(m.primitiveCount(), 3u);
    const V a = unit(triangleCross(m, 0)), b = unit(triangleCross(m, 1)), cc = unit(triangleCross(m, 2));
    ASSERT_NEAR(std::acos(dotv(a, b)), 20 * deg, 1e-4);
    ASSERT_NEAR(std::acos(dotv(a, cc)), 40 * deg, 1e-4);
    auto avg = [](std::initializer_list<V> vs) {
        V s{0, 0, 0};
        for (const V &v : vs)
            for (int k = 0; k < 3; ++k) s[k] += v[k];
        return unit(s);
    };
    // Corner 0 of each triangle is the shared point (equal-area faces).
    expectNear(cornerNormal(m, 0, 0), avg({a, b}), "A with B");
    expectNear(cornerNormal(m, 1, 0), avg({a, b, cc}), "B with A and C");
    expectNear(cornerNormal(m, 2, 0), avg({b, cc}), "C with B");
}

TEST(FaceSetNormals, SmoothSphereSharesPointsAndWeldsSeams)
{
    // UV sphere whose seam column is duplicated (as exporters write it).
    const int rings = 24, segs = 48;
    std::vector<float> c;
    for (int r = 0; r <= rings; ++r)
        for (int s = 0; s <= segs; ++s) {
            const double th = std::numbers::pi * r / rings, ph = 2 * std::numbers::pi * s / segs;
            c.insert(c.end(), {float(std::sin(th) * std::cos(ph)), float(std::cos(th)), float(-std::sin(th) * std::sin(ph))});
        }
    std::vector<std::int32_t> idx;
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segs; ++s) {
            const int a = r * (segs + 1) + s, b = a + segs + 1;
            idx.insert(idx.end(), {a, b, b + 1, a + 1, -1});
        }
    FaceSetInput in;
    in.coords = c;
    in.coordIndex = idx;
    in.creaseAngle = 0.5f;
    const Mesh m = build(in);
    EXPECT_EQ(m.vertexCount(), c.size() / 3) << "no vertex split on a smooth surface";
    float worst = 1;
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V p = vec(m.positions, v);
        if (std::fabs(p[1]) > 0.999f) continue; // poles: many coincident points, each with its own faces
        worst = std::min(worst, dotv(vec(m.normals, v), unit(p)));
    }
    EXPECT_GT(worst, std::cos(4 * std::numbers::pi / 180)) << "normals radial";
    // Seam points (equal up to rounding) get the same normal as if they were one point.
    for (int r = 1; r < rings; ++r) {
        const std::size_t first = std::size_t(r * (segs + 1)), last = first + segs;
        expectNear(vec(m.normals, first), vec(m.normals, last), "seam", 1e-6f);
    }

    in.ccw = false;
    const Mesh flipped = build(in);
    EXPECT_LT(dotv(vec(flipped.normals, 30), unit(vec(flipped.positions, 30))), -0.99f) << "ccw FALSE reverses generated normals";
}

TEST(FaceSetNormals, HighValenceFanStaysCorrect)
{
    // Cone apex shared by 200 faces: beyond the exact per-vertex path.
    const int n = 200;
    std::vector<float> c = {0, 1, 0};
    std::vector<std::int32_t> idx;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * std::numbers::pi * i / n;
        c.insert(c.end(), {float(std::cos(a)), 0, float(-std::sin(a))});
        idx.insert(idx.end(), {0, 1 + i, 1 + (i + 1) % n, -1});
    }
    FaceSetInput in;
    in.coords = c;
    in.coordIndex = idx;
    in.creaseAngle = 0.5f;
    const Mesh m = build(in);
    ASSERT_EQ(m.primitiveCount(), std::size_t(n));
    // Neighbours differ by far less than the crease angle: every edge at the apex is
    // smooth, so the apex is one vertex with the fan's normal.
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        const V apex = cornerNormal(m, t, 0);
        EXPECT_NEAR(len(apex), 1, 1e-5);
        EXPECT_GT(apex[1], 0.9999f) << "apex normal along the axis";
        EXPECT_EQ(m.indices[3 * t], m.indices[0]) << "one apex vertex";
    }
    EXPECT_LT(m.vertexCount(), std::size_t(n) + 1 + 64) << "apex corners grouped, not one vertex each";
}

TEST(FaceSetNormals, GivenNormalsFollowTheBindingRules)
{
    const std::vector<float> coords = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::vector<std::int32_t> faces = {0, 1, 2, -1, 0, 2, 3, -1};
    const std::vector<float> normals = {1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, -1};
    struct Case {
        const char *name;
        bool perVertex;
        std::vector<std::int32_t> index;
        // Expected normal index at triangle corners.
        std::array<int, 6> expect;
    };
    const std::vector<Case> cases = {
        {"per vertex, index empty: by coordIndex", true, {}, {0, 1, 2, 0, 2, 3}},
        {"per vertex, normalIndex", true, {3, 3, 2, -1, 1, 0, 0, -1}, {3, 3, 2, 1, 0, 0}},
        {"per face, index empty: in face order", false, {}, {0, 0, 0, 1, 1, 1}},
        {"per face, normalIndex", false, {2, 3}, {2, 2, 2, 3, 3, 3}},
    };
    for (const Case &c : cases) {
        FaceSetInput in;
        in.coords = coords;
        in.coordIndex = faces;
        in.normals = normals;
        in.normalIndex = c.index;
        in.normalPerVertex = c.perVertex;
        in.creaseAngle = 3; // ignored when normals are given
        const Mesh m = build(in);
        ASSERT_EQ(m.primitiveCount(), 2u) << c.name;
        for (int k = 0; k < 6; ++k) {
            const V want = unit(vec(normals, std::size_t(c.expect[k])));
            expectNear(cornerNormal(m, k / 3, k % 3), want, c.name);
        }
    }
}
