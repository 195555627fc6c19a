// The triangle order a big mesh is packed in: the same triangles, winding and parts, in an
// order whose neighbours share vertices.
#include "SceneFixture.h"

#include "render/Batcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <set>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

using Triangle = std::array<std::uint32_t, 3>;

// Rotated so the smallest index leads: equal for the same triangle with the same winding.
Triangle canonical(std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    if (b < a && b < c) return {b, c, a};
    if (c < a && c < b) return {c, a, b};
    return {a, b, c};
}

std::multiset<Triangle> triangles(const std::uint32_t *indices, std::size_t count)
{
    std::multiset<Triangle> set;
    for (std::size_t i = 0; i + 2 < count; i += 3) set.insert(canonical(indices[i], indices[i + 1], indices[i + 2]));
    return set;
}

// Vertices shaded per triangle with a first-in first-out cache of `size` entries.
double missesPerTriangle(const std::uint32_t *indices, std::size_t count, std::size_t size)
{
    std::deque<std::uint32_t> cache;
    std::size_t misses = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (std::find(cache.begin(), cache.end(), indices[i]) != cache.end()) continue;
        ++misses;
        cache.push_back(indices[i]);
        if (cache.size() > size) cache.pop_front();
    }
    return double(misses) / double(count / 3);
}

// n x n quads in row order, as builders emit a grid.
std::shared_ptr<vistaro::geometry::Mesh> gridMesh(std::uint32_t n)
{
    auto m = std::make_shared<vistaro::geometry::Mesh>();
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            m->positions.insert(m->positions.end(), {float(i), float(j), 0.0f});
            m->normals.insert(m->normals.end(), {0.0f, 0.0f, 1.0f});
            m->bounds.extend(float(i), float(j), 0.0f);
        }
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = j * (n + 1) + i, b = a + 1, c = a + n + 2, d = a + n + 1;
            m->indices.insert(m->indices.end(), {a, b, c, a, c, d});
        }
    return m;
}

} // namespace

TEST(IndexOrder, BigMeshKeepsItsTrianglesInAnOrderThatReusesVertices)
{
    PreparedScene scene;
    scene.appearances.push_back(lit(diffuse(1, 1, 1)));
    const auto grid = gridMesh(200); // 80 000 triangles: several parts
    scene.items.push_back(item(grid, 1));
    buildBatches(scene);
    ASSERT_EQ(scene.batches.size(), 1u);
    const Batch &b = scene.batches[0];
    ASSERT_GE(b.chunks.size(), 4u);
    ASSERT_EQ(b.indices.size(), grid->indices.size());

    const double before = missesPerTriangle(grid->indices.data(), grid->indices.size(), 32);
    for (const Chunk &c : b.chunks) {
        EXPECT_EQ(triangles(b.indices.data() + c.firstIndex, c.indexCount),
                  triangles(grid->indices.data() + c.firstIndex, c.indexCount))
            << "a part holds the triangles it held in the mesh's order, wound as they were";
        const double after = missesPerTriangle(b.indices.data() + c.firstIndex, c.indexCount, 32);
        EXPECT_LT(after, 0.8 * before) << "part at " << c.firstIndex;
    }
}
