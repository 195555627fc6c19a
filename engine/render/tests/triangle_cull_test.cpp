// Which triangles the dense-mesh culling leaves out: only those GL would draw nothing of.
#include "render/detail/TriangleCull.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace vistaro;
using namespace vistaro::render;

namespace {

using Triangle = std::array<QVector3D, 3>;

struct View {
    QMatrix4x4 viewProjection;
    CullRequest request;
    int width = 8, height = 8;
};

// Whether `keepDrawable` keeps the one triangle.
bool kept(const Triangle &t, const View &s)
{
    std::vector<PackedVertex> vertices(3);
    geometry::Bounds bounds;
    for (int i = 0; i < 3; ++i) {
        vertices[std::size_t(i)] = {{t[std::size_t(i)].x(), t[std::size_t(i)].y(), t[std::size_t(i)].z()}, 0};
        bounds.extend(t[std::size_t(i)].x(), t[std::size_t(i)].y(), t[std::size_t(i)].z());
    }
    const CullRule rule = cullRule(s.viewProjection, QMatrix4x4(), s.width, s.height, bounds, 0.1f, s.request);
    std::vector<WindowPoint> points(3);
    projectVertices(vertices.data(), 0, 3, rule, points.data());
    const std::uint32_t indices[3] = {0, 1, 2};
    std::uint32_t out[3] = {};
    return keepDrawable(indices, 3, points.data(), rule, out) == 3;
}

// World x, y are window pixels.
View window(bool backFaces, bool betweenCentres, bool clockwiseFront = false)
{
    View s;
    s.viewProjection.ortho(0, 8, 0, 8, -1, 1);
    s.request = {backFaces, clockwiseFront, betweenCentres, 8};
    return s;
}

} // namespace

TEST(TriangleCull, DropsOnlyTrianglesThatHoldNoPixelCentre)
{
    struct Case {
        const char *name;
        Triangle triangle;
        bool kept;
    };
    const Case cases[] = {
        {"over a centre", {{{1.2f, 1.2f, 0}, {2.0f, 1.2f, 0}, {1.2f, 2.0f, 0}}}, true},
        {"between four centres", {{{1.6f, 1.6f, 0}, {2.4f, 1.6f, 0}, {1.6f, 2.4f, 0}}}, false},
        {"corner on a centre", {{{1.5f, 1.5f, 0}, {1.9f, 1.6f, 0}, {1.6f, 1.9f, 0}}}, true},
        {"corner a rounding short of a centre", {{{1.4999f, 1.4999f, 0}, {1.0f, 1.4999f, 0}, {1.4999f, 1.0f, 0}}}, true},
        // Thin ones: the box holds centres, the triangle none, or some.
        {"steep sliver between centres", {{{1.0f, 1.2f, 0}, {2.0f, 4.2f, 0}, {2.05f, 4.2f, 0}}}, false},
        {"needle a rounding beside a centre", {{{1.5f, 1.2f, 0}, {1.501f, 1.2f, 0}, {1.5005f, 1.8f, 0}}}, true},
        {"upright sliver over a column", {{{1.45f, 0.2f, 0}, {1.55f, 0.2f, 0}, {1.5f, 6.8f, 0}}}, true},
        {"diagonal sliver between centres", {{{1.0f, 1.5f, 0}, {3.05f, 3.5f, 0}, {3.0f, 3.5f, 0}}}, false},
        {"diagonal sliver over centres", {{{1.0f, 1.0f, 0}, {3.05f, 3.0f, 0}, {3.0f, 3.0f, 0}}}, true},
        {"left of the viewport", {{{-3.0f, 1.0f, 0}, {-0.6f, 1.0f, 0}, {-0.6f, 6.0f, 0}}}, false},
        {"reaching in from the left", {{{-3.0f, 1.0f, 0}, {0.6f, 1.0f, 0}, {0.6f, 6.0f, 0}}}, true},
        {"above the viewport", {{{1.0f, 7.6f, 0}, {6.0f, 7.6f, 0}, {3.0f, 9.0f, 0}}}, false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kept(c.triangle, window(false, true)), c.kept) << c.name;
        // Where GL samples elsewhere (multisampling, lines), nothing goes for its size.
        EXPECT_TRUE(kept(c.triangle, window(false, false))) << c.name;
    }
}

TEST(TriangleCull, DropsBackFacesOnlyWhereGlCullsThem)
{
    const Triangle ccw{{{1, 1, 0}, {6, 1, 0}, {1, 6, 0}}};
    const Triangle cw{{{1, 1, 0}, {1, 6, 0}, {6, 1, 0}}};
    EXPECT_TRUE(kept(ccw, window(true, true)));
    EXPECT_FALSE(kept(cw, window(true, true)));
    EXPECT_TRUE(kept(cw, window(false, true))) << "not solid: both sides drawn";
    // A mirroring frame turns GL's front to clockwise.
    EXPECT_FALSE(kept(ccw, window(true, true, true)));
    EXPECT_TRUE(kept(cw, window(true, true, true)));
    // Edge-on: within rounding of no area at all, GL decides.
    EXPECT_TRUE(kept({{{1, 1, 0}, {6, 6, 0}, {3.5f, 3.5001f, 0}}}, window(true, false)));
    EXPECT_TRUE(kept({{{1, 1, 0}, {3.5f, 3.5001f, 0}, {6, 6, 0}}}, window(true, false)));
}

TEST(TriangleCull, LeavesWhatGlClipsToGl)
{
    // A 90 degree view down -z from the origin, near plane at 0.1, onto 8 x 8 pixels.
    View s;
    s.viewProjection.perspective(90.0f, 1.0f, 0.1f, 100.0f);
    s.request = {true, false, true, 8};
    // Seen from the front, small and between centres: dropped.
    const Triangle far{{{0.01f, 0.01f, -10}, {0.02f, 0.01f, -10}, {0.01f, 0.02f, -10}}};
    EXPECT_FALSE(kept(far, s));
    // The same with a corner in front of the near plane or behind the eye: its projection
    // says nothing of what GL's clipped triangle covers.
    for (const float z : {-0.05f, 1.0f}) {
        Triangle t = far;
        t[0].setZ(z);
        EXPECT_TRUE(kept(t, s)) << z;
        std::swap(t[1], t[2]); // back-facing as projected
        EXPECT_TRUE(kept(t, s)) << z;
    }
}

TEST(TriangleCull, DropsNothingWhereRoundingReachesAPixel)
{
    // A mesh a million units from the origin seen from close by: float positions there are
    // a sizeable part of a pixel apart.
    View s;
    QMatrix4x4 view;
    view.lookAt({1e6f, 0, 10}, {1e6f, 0, 0}, {0, 1, 0});
    s.viewProjection.perspective(45.0f, 1.0f, 0.1f, 100.0f);
    s.viewProjection *= view;
    s.request = {true, false, true, 8};
    const Triangle cw{{{1e6f, 0, 0}, {1e6f, 1, 0}, {1e6f + 1, 0, 0}}};
    EXPECT_TRUE(kept(cw, s));
    geometry::Bounds bounds;
    bounds.extend(1e6f, 0, 0);
    bounds.extend(1e6f + 1, 1, 0);
    EXPECT_FALSE(cullRule(s.viewProjection, QMatrix4x4(), 8, 8, bounds, 0.1f, s.request).any());
}

namespace {

// Which of `triangles` stay once those hidden by the others go, in a 16 x 16 window whose
// world x, y are pixels and whose depth grows as world z falls (z 1 at the near plane).
std::vector<int> unhidden(const std::vector<Triangle> &triangles)
{
    View s;
    s.width = s.height = 16;
    s.viewProjection.ortho(0, 16, 0, 16, -1, 1);
    s.request = {false, false, true, 8, 24, true};
    std::vector<PackedVertex> vertices;
    geometry::Bounds bounds;
    for (const Triangle &t : triangles)
        for (const QVector3D &p : t) {
            vertices.push_back({{p.x(), p.y(), p.z()}, 0});
            bounds.extend(p.x(), p.y(), p.z());
        }
    const CullRule rule = cullRule(s.viewProjection, QMatrix4x4(), 16, 16, bounds, 0.1f, s.request);
    EXPECT_TRUE(rule.hidden);
    std::vector<WindowPoint> points(vertices.size());
    projectVertices(vertices.data(), 0, vertices.size(), rule, points.data());
    std::vector<std::uint32_t> indices(vertices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = std::uint32_t(i);
    NearestDepth depth;
    depth.reset(16, 16);
    markCovered(indices.data(), indices.size(), points.data(), rule, depth);
    depth.finish();
    const std::size_t n = keepUnhidden(indices.data(), indices.size(), points.data(), rule, depth);
    std::vector<int> left;
    for (std::size_t i = 0; i < n; i += 3) left.push_back(int(indices[i] / 3));
    return left;
}

Triangle at(float x0, float y0, float x1, float y1, float z) // a right triangle, box (x0, y0)-(x1, y1)
{
    return {{{x0, y0, z}, {x1, y0, z}, {x0, y1, z}}};
}

} // namespace

TEST(TriangleCull, DropsOnlyTrianglesBehindNearerOnesAtEveryCentre)
{
    const Triangle front = at(1, 1, 15, 15, 0.5f);
    struct Case {
        const char *name;
        std::vector<Triangle> triangles;
        std::vector<int> left;
    };
    Triangle slanted = at(2, 2, 5, 5, 0.0f);
    slanted[2].setZ(0.499f); // its near corner all but touches the front one
    Triangle crossing = at(2, 2, 6, 6, 0.0f);
    crossing[2].setZ(0.9f); // pierces the front one
    Triangle clipped = front;
    clipped[1].setZ(1.5f); // GL clips it at the near plane
    const Case cases[] = {
        {"behind, within it", {front, at(2, 2, 5, 5, 0.0f)}, {0}},
        {"behind, reaching past its long edge", {front, at(6, 6, 11, 11, 0.0f)}, {0, 1}},
        {"in front", {front, at(2, 2, 5, 5, 0.8f)}, {0, 1}},
        {"in front, listed first", {at(2, 2, 5, 5, 0.8f), front}, {0, 1}},
        {"at the same depth (GL's pick)", {front, at(2, 2, 5, 5, 0.5f)}, {0, 1}},
        {"a rounding behind", {front, at(2, 2, 5, 5, 0.5f - 1e-6f)}, {0, 1}},
        {"slanted, all but touching", {front, slanted}, {0}},
        {"piercing it", {front, crossing}, {0, 1}},
        {"behind one GL clips", {clipped, at(2, 2, 5, 5, 0.0f)}, {0, 1}},
        // Neither surely holds the centres on the edge they share, which GL gives to one of them.
        {"behind two, over the centres of their shared edge", {at(1, 1, 9, 9, 0.5f), {{{9, 1, 0.5f}, {9, 9, 0.5f}, {1, 9, 0.5f}}}, at(3, 3, 7, 7, 0.0f)}, {0, 1, 2}},
        {"behind two, clear of their shared edge", {at(1, 1, 9, 9, 0.5f), {{{9, 1, 0.5f}, {9, 9, 0.5f}, {1, 9, 0.5f}}}, at(2, 2, 5, 5, 0.0f)}, {0, 1}},
    };
    for (const Case &c : cases) EXPECT_EQ(unhidden(c.triangles), c.left) << c.name;
}
