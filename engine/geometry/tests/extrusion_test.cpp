// Extrusion: cross-section frames along the spine, caps, scale, orientation, texture.
#include "MeshChecks.h"
#include "geometry/detail/Grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

const std::vector<float> kSquare = {1, 1, 1, -1, -1, -1, -1, 1, 1, 1}; // the default cross-section
const std::vector<float> kUp = {0, 0, 0, 0, 1, 0};

Mesh extrude(std::span<const float> cross, std::span<const float> spine, bool caps = true,
             std::span<const float> scale = {}, std::span<const float> orientation = {})
{
    ExtrusionInput in;
    in.crossSection = cross;
    in.spine = spine;
    in.beginCap = in.endCap = caps;
    in.scale = scale;
    in.orientation = orientation;
    vistaro::vrml::DiagnosticList w;
    Mesh m = buildExtrusion(in, w);
    EXPECT_TRUE(consistent(m));
    for (float f : m.positions) EXPECT_TRUE(std::isfinite(f));
    for (float f : m.normals) EXPECT_TRUE(std::isfinite(f));
    return m;
}

struct Frame { V x, y, z; };
std::vector<Frame> frames(const std::vector<float> &spine)
{
    const auto f = extrusionFrames(spine);
    std::vector<Frame> out;
    for (std::size_t i = 0; i < f.size() / 9; ++i) out.push_back({vec(f, 3 * i), vec(f, 3 * i + 1), vec(f, 3 * i + 2)});
    return out;
}

void expectVec(V a, V b, const std::string &what)
{
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[k], b[k], 1e-5) << what;
}

// Counter-clockwise in the x-y / x-z plane of its numbers; `clockwise` reverses it
// (the default cross-section runs clockwise in x-z, which makes the sides face out).
std::vector<float> circle(int n, float r, bool closed, int dims, bool clockwise = false)
{
    std::vector<float> c;
    for (int i = 0; i < n + (closed ? 1 : 0); ++i) {
        const double a = (clockwise ? -2 : 2) * std::numbers::pi * (i % n) / n;
        if (dims == 2) c.insert(c.end(), {float(r * std::cos(a)), float(r * std::sin(a))});
        else c.insert(c.end(), {float(r * std::cos(a)), 0, float(r * std::sin(a))});
    }
    return c;
}

} // namespace

TEST(Extrusion, DefaultIsAClosedBoxFacingOut)
{
    const Mesh m = extrude(kSquare, kUp);
    EXPECT_EQ(m.primitiveCount(), 12u);
    EXPECT_NEAR(totalArea(m), 4 * 2 + 2 * 4, 1e-5);
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        V centre{0, 0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 3; ++a) centre[a] += vec(m.positions, m.indices[3 * t + k])[a] / 3;
        centre[1] -= 0.5f;
        EXPECT_GT(dotv(triangleCross(m, t), centre), 0) << "triangle " << t << " faces inwards";
    }
    EXPECT_EQ(extrude(kSquare, kUp, false).primitiveCount(), 8u);
}

TEST(Extrusion, ConcaveCapsAreTriangulated)
{
    // L-shaped cross-section (area 3), not closed, default convex TRUE.
    const std::vector<float> l = {0, 0, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0};
    const Mesh m = extrude(l, kUp);
    double caps = 0;
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        const V c = triangleCross(m, t);
        if (std::fabs(c[1]) > 0.99f * len(c)) caps += 0.5 * len(c);
    }
    EXPECT_NEAR(caps, 2 * 3, 1e-5);
}

TEST(Extrusion, CollinearSpinesRotateThePlaneFromY)
{
    // Along +X: the half turn taking +Y to +X is about -Z, so X goes to -Y.
    auto f = frames({0, 0, 0, 1, 0, 0, 2, 0, 0});
    for (const Frame &fr : f) {
        expectVec(fr.y, {1, 0, 0}, "y");
        expectVec(fr.x, {0, -1, 0}, "x");
        expectVec(fr.z, {0, 0, 1}, "z");
    }
    // Along +Z: rotation about +X, so Z goes to -Y.
    f = frames({0, 0, 0, 0, 0, 5});
    expectVec(f[0].z, {0, -1, 0}, "z along +Z");
    // Straight down: a half turn.
    f = frames({0, 0, 0, 0, -1, 0});
    expectVec(f[0].y, {0, -1, 0}, "y down");
    expectVec(crossv(f[0].y, f[0].z), f[0].x, "right-handed");
    // A single coincident point: the Y axis.
    f = frames({3, 3, 3, 3, 3, 3});
    expectVec(f[0].y, {0, 1, 0}, "all coincident");
}

TEST(Extrusion, BentSpineFramesAreOrthonormalAndDoNotFlip)
{
    const std::vector<float> spine = {0, 0, 0, 0, 1, 0, 1, 2, 0, 1, 3, 0, 1, 3, 0, 2, 3, 1, 2, 3, 2};
    const auto f = frames(spine);
    ASSERT_EQ(f.size(), 7u);
    for (std::size_t i = 0; i < f.size(); ++i) {
        EXPECT_NEAR(len(f[i].y), 1, 1e-5);
        EXPECT_NEAR(len(f[i].z), 1, 1e-5);
        EXPECT_NEAR(dotv(f[i].y, f[i].z), 0, 1e-5);
        expectVec(crossv(f[i].y, f[i].z), f[i].x, "X = Y x Z");
        if (i > 0) {
            EXPECT_GE(dotv(f[i].z, f[i - 1].z), 0) << i;
        }
    }
    // Coincident points 3 and 4 share one frame.
    expectVec(f[3].z, f[4].z, "coincident z");
    expectVec(f[3].y, f[4].y, "coincident y");
    // Interior Y: from the previous to the next spine point.
    const V y2 = f[2].y;
    EXPECT_NEAR(y2[0], 1 / std::sqrt(5.0f), 1e-5);
    EXPECT_NEAR(y2[1], 2 / std::sqrt(5.0f), 1e-5);
}

TEST(Extrusion, CoincidentAndCollinearSpinePointsDropOnlyEmptyFaces)
{
    const std::vector<float> spine = {0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 2, 0};
    const Mesh m = extrude(kSquare, spine);
    EXPECT_EQ(m.primitiveCount(), 2u * 4 * 2 + 4);
    EXPECT_NEAR(totalArea(m), 4 * 2 * 2 + 2 * 4, 1e-4);
}

TEST(Extrusion, ClosedSpineMakesASeamlessTorus)
{
    const auto spine = circle(24, 3, true, 3);
    const auto cross = circle(12, 0.5f, true, 2, true);
    ExtrusionInput in;
    in.spine = spine;
    in.crossSection = cross;
    in.beginCap = in.endCap = false;
    in.creaseAngle = 1;
    vistaro::vrml::DiagnosticList w;
    const Mesh m = buildExtrusion(in, w);
    ASSERT_TRUE(consistent(m));
    EXPECT_EQ(m.primitiveCount(), 24u * 12 * 2);
    // Every point lies on the tube around the spine circle.
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V p = vec(m.positions, v);
        const float ring = std::hypot(p[0], p[2]) - 3;
        EXPECT_NEAR(std::hypot(ring, p[1]), 0.5f, 1e-4);
    }
    // Smooth across both seams: each normal points from the tube's core to the point.
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V p = vec(m.positions, v);
        const float r = std::hypot(p[0], p[2]);
        const V core{3 * p[0] / r, 0, 3 * p[2] / r};
        const V out = sub(p, core);
        EXPECT_GT(dotv(vec(m.normals, v), out) / len(out), std::cos(0.1f)) << v;
    }
}

TEST(Extrusion, ScaleOrientationAndTexture)
{
    const std::vector<float> scale = {2, 0.5f};
    const std::vector<float> quarterTurnY = {0, 1, 0, float(std::numbers::pi / 2)};
    Mesh m = extrude(kSquare, kUp, false, scale);
    EXPECT_NEAR(m.bounds.max[0], 2, 1e-6);
    EXPECT_NEAR(m.bounds.max[2], 0.5f, 1e-6);
    m = extrude(kSquare, kUp, false, scale, quarterTurnY);
    EXPECT_NEAR(m.bounds.max[0], 0.5f, 1e-5);
    EXPECT_NEAR(m.bounds.max[2], 2, 1e-5);

    // Sides: u along the cross-section, v along the spine.
    m = extrude(kSquare, kUp, true);
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const V n = vec(m.normals, v), p = vec(m.positions, v);
        const float s = m.texCoords[2 * v], t = m.texCoords[2 * v + 1];
        if (std::fabs(n[1]) > 0.5f) {
            // Caps: the cross-section's x and z scaled into 0..1.
            EXPECT_FLOAT_EQ(s, (p[0] + 1) / 2);
            EXPECT_FLOAT_EQ(t, (p[2] + 1) / 2);
        } else {
            EXPECT_FLOAT_EQ(t, p[1]);
            if (p[0] == 1 && p[2] == 1 && n[0] > 0.5f) {
                EXPECT_FLOAT_EQ(s, 0) << "first cross-section point";
            }
            if (p[0] == 1 && p[2] == 1 && n[2] > 0.5f) {
                EXPECT_FLOAT_EQ(s, 1) << "last cross-section point";
            }
            if (p[0] == -1 && p[2] == -1) {
                EXPECT_FLOAT_EQ(s, 0.5f);
            }
        }
    }
}

TEST(Extrusion, TooFewPointsGiveNothing)
{
    const std::vector<float> one = {0, 0, 0};
    const std::vector<float> point = {1, 1};
    EXPECT_EQ(extrude(kSquare, one).primitiveCount(), 0u);
    EXPECT_EQ(extrude(point, kUp).primitiveCount(), 0u);
    EXPECT_EQ(extrude({}, {}).primitiveCount(), 0u);
}
