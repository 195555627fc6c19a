/*
 * Checks the ray and nearest-point queries of TriangleBvh and InstanceBvh. Expected answers come
 * from a brute-force loop over random triangles or from flat grids whose geometry can be worked
 * out by hand. The instance tests place one shared quad several times, build the tree and query it
 * in world space; after a transform changes, refit() comes before the next query.
 */
#include "runtime/Bvh.h"

#include <gtest/gtest.h>

#include <random>

using namespace vistaro::runtime;

namespace {

// A grid of n x n unit quads in the z = 0 plane, two triangles each.
void grid(int n, std::vector<float> &pos, std::vector<std::uint32_t> &idx)
{
    // Row by row, n + 1 vertices to a row: for n = 4, v(1, 2) below is 2 * 5 + 1 = 11.
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) pos.insert(pos.end(), {float(i), float(j), 0.f});
    auto v = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    // Both triangles of a cell wind counterclockwise seen from +z.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) idx.insert(idx.end(), {v(i, j), v(i + 1, j), v(i + 1, j + 1), v(i, j), v(i + 1, j + 1), v(i, j + 1)});
}

TEST(Bvh, RayHitsMatchBruteForceOnRandomTriangles)
{
    // A fixed seed makes a failing ray repeatable.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-10, 10);
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    for (int t = 0; t < 3000; ++t) {
        Vec3 c{u(rng), u(rng), u(rng)};
        for (int k = 0; k < 3; ++k) {
            pos.insert(pos.end(), {c.x + u(rng) * 0.1f, c.y + u(rng) * 0.1f, c.z + u(rng) * 0.1f});
            // The size is read before the push, so indices run 0, 1, 2 and so on. No vertex is
            // shared, which lets the brute-force loop find triangle t at float 9 * t.
            idx.push_back(std::uint32_t(idx.size()));
        }
    }
    TriangleBvh bvh(pos, idx);
    EXPECT_EQ(bvh.triangleCount(), 3000u);
    int hits = 0;
    for (int r = 0; r < 500; ++r) {
        // Vertices reach down to z = -11 at the lowest, so a start at z = -20 has all triangles
        // ahead of it.
        Ray ray{{u(rng), u(rng), -20}, normalize(Vec3{u(rng) * 0.02f, u(rng) * 0.02f, 1})};
        float bestT = 1e30f;
        // An id no triangle has, standing for a miss.
        std::uint32_t bestId = ~0u;
        for (std::uint32_t t = 0; t < 3000; ++t) {
            auto p = [&](int k) { return Vec3{pos[9 * t + 3 * k], pos[9 * t + 3 * k + 1], pos[9 * t + 3 * k + 2]}; };
            float tt, uu, vv;
            if (rayTriangle(ray, p(0), p(1), p(2), tt, uu, vv) && tt < bestT) {
                bestT = tt;
                bestId = t;
            }
        }
        auto h = bvh.intersect(ray);
        ASSERT_EQ(h.has_value(), bestId != ~0u) << "ray " << r;
        if (h) {
            ++hits;
            EXPECT_EQ(h->triangle, bestId);
            EXPECT_FLOAT_EQ(h->t, bestT);
        }
    }
    // Without this, rays that all missed would let the comparison pass unnoticed.
    EXPECT_GT(hits, 5); // the sample actually exercised hits
}

TEST(Bvh, HitReportsTriangleBarycentricsAndRespectsTMax)
{
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    grid(8, pos, idx);
    TriangleBvh bvh(pos, idx);
    // Falls in cell (2, 3) at offsets 0.75 and 0.25, inside the cell's first triangle and off its
    // edges, so just one triangle can be the answer.
    Ray ray{{2.75f, 3.25f, 5}, {0, 0, -1}};
    auto h = bvh.intersect(ray);
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(h->t, 5);
    // Rebuild the point from the reported triangle's corners and barycentrics.
    auto c = bvh.corners(h->triangle);
    auto p = [&](std::uint32_t i) { return Vec3{pos[3 * i], pos[3 * i + 1], pos[3 * i + 2]}; };
    // u weighs the second corner and v the third. Here the corners are (2,3), (3,3), (3,4) with
    // weights 0.25, 0.5, 0.25, so x = 0.5 + 1.5 + 0.75 = 2.75.
    Vec3 q = p(c[0]) * (1 - h->u - h->v) + p(c[1]) * h->u + p(c[2]) * h->v;
    EXPECT_NEAR(q.x, 2.75f, 1e-5f);
    EXPECT_NEAR(q.y, 3.25f, 1e-5f);
    // The surface is at t = 5, just past this limit.
    EXPECT_FALSE(bvh.intersect(ray, 4.9f));
    EXPECT_FALSE(bvh.intersect(Ray{{2, 3, 5}, {0, 0, 1}})); // pointing away
    EXPECT_FALSE(bvh.intersect(Ray{{20, 3, 5}, {0, 0, -1}})); // off the grid
    // Ray lying in the plane of an axis slab (zero direction components).
    EXPECT_TRUE(bvh.intersect(Ray{{0.5f, 0.5f, 1}, {0, 0, -1}}));
}

TEST(Bvh, ClosestPointOnSurface)
{
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    grid(4, pos, idx);
    TriangleBvh bvh(pos, idx);
    auto c = bvh.closest({1.5f, 1.5f, 0.3f}, 1);
    ASSERT_TRUE(c);
    EXPECT_NEAR(c->distance, 0.3f, 1e-6f);
    // Either side of the surface is accepted, hence the absolute value.
    EXPECT_NEAR(std::abs(c->normal.z), 1, 1e-6f);
    // Beyond the edge: nearest is on the border line.
    c = bvh.closest({5, 2, 0}, 2);
    ASSERT_TRUE(c);
    // The grid ends at x = 4, one unit from the query point and within the search distance of 2.
    EXPECT_NEAR(c->point.x, 4, 1e-6f);
    EXPECT_NEAR(c->distance, 1, 1e-6f);
    // The surface is 3 away but the search distance is 1.
    EXPECT_FALSE(bvh.closest({1, 1, 3}, 1));
}

TEST(Bvh, InstancesPickInWorldSpaceThroughTransforms)
{
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    grid(1, pos, idx); // unit quad [0,1]^2
    // The instances share this one tree and differ by transform and key.
    auto quad = std::make_shared<TriangleBvh>(pos, idx);
    InstanceBvh scene;
    // Near quad: scaled x4, moved to z = 2. Far quad: rotated to face +X at x = 10.
    scene.add({quad, Mat4::translation({-2, -2, 2}) * Mat4::scale({4, 4, 1}), 1});
    scene.add({quad, Mat4::translation({0, 0, -5}), 2});
    // The quarter turn about y takes the quad's x range 0 to 1 onto z = 0 to -1, which is why the
    // ray aimed at it below runs at z = -0.5.
    scene.add({quad, Mat4::translation({10, 0, 0}) * Mat4::rotation(Quat::fromAxisAngle({0, 1, 0}, float(M_PI / 2))), 3});
    scene.build();

    // Passes through both the near quad, which spans -2 to 2 in x and y, and the far one at z =
    // -5; the nearer must win.
    auto h = scene.intersect({{0.5f, 0.5f, 10}, {0, 0, -2}}); // unnormalised direction
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.instances()[h->instance].key, 1u);
    EXPECT_FLOAT_EQ(h->t, 4); // 8 units at speed 2
    EXPECT_NEAR(h->point.z, 2, 1e-5f);
    EXPECT_NEAR(h->normal.z, 1, 1e-5f); // faces the ray

    // The near quad not pickable: the ray goes on to the far one.
    InstanceBvh scene2;
    scene2.add({quad, Mat4::translation({-2, -2, 2}) * Mat4::scale({4, 4, 1}), 1, false, true});
    scene2.add({quad, Mat4::translation({0, 0, -5}), 2});
    scene2.build();
    h = scene2.intersect({{0.5f, 0.5f, 10}, {0, 0, -1}});
    ASSERT_TRUE(h);
    EXPECT_EQ(scene2.instances()[h->instance].key, 2u);

    h = scene.intersect({{20, 0.5f, -0.5f}, {-1, 0, 0}});
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.instances()[h->instance].key, 3u);
    EXPECT_NEAR(h->point.x, 10, 1e-5f);

    // Out of range for three instances, so an index left unset would not look valid.
    std::size_t which = 99;
    auto c = scene.closest({0.5f, 0.5f, 2.4f}, 1, &which);
    ASSERT_TRUE(c);
    EXPECT_EQ(scene.instances()[which].key, 1u);
    EXPECT_NEAR(c->distance, 0.4f, 1e-5f);
}

TEST(Bvh, MovedInstancesAreFoundWhereTheyWentAfterARefit)
{
    std::vector<float> pos;
    std::vector<std::uint32_t> idx;
    grid(1, pos, idx);
    auto quad = std::make_shared<TriangleBvh>(pos, idx);
    InstanceBvh scene;
    // Quad i covers x from 2i to 2i + 1 with a gap of one unit after it, and its key equals its
    // index.
    for (int i = 0; i < 64; ++i) scene.add({quad, Mat4::translation({float(2 * i), 0, 0}), std::uint64_t(i)});
    scene.build();
    // Instance 5 goes far above the row; the rest stay.
    scene.setTransform(5, Mat4::translation({0, 50, 0}));
    // Follows setTransform() so that the tree's bounds take in the new place before any query.
    scene.refit();
    auto down = [](float x, float y) { return Ray{{x, y, 10}, {0, 0, -1}}; };
    auto h = scene.intersect(down(0.5f, 50.5f));
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.instances()[h->instance].key, 5u);
    // Instance 5 used to cover x = 10 to 11; the next ray, at 12.5, checks that its neighbour 6
    // can still be found.
    EXPECT_FALSE(scene.intersect(down(10.5f, 0.5f))) << "nothing is left where it was";
    h = scene.intersect(down(12.5f, 0.5f));
    ASSERT_TRUE(h);
    EXPECT_EQ(scene.instances()[h->instance].key, 6u);
    std::size_t which = 99;
    ASSERT_TRUE(scene.closest({0.5f, 50.5f, 0.5f}, 1, &which));
    EXPECT_EQ(which, 5u);
}

} // namespace
