// The triangle order a big mesh is packed in: the same triangles, winding and parts, in an
// order whose neighbours share vertices.
#include "SceneFixture.h"

#include "render/detail/Batcher.h"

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

// n x n quads in row order, as builders emit a grid; the odd rows' vertices `gap` unused
// vertices further on, as a mesh may keep vertex copies far from the originals.
std::shared_ptr<vistaro::geometry::Mesh> gridMesh(std::uint32_t n, std::uint32_t gap)
{
    auto m = std::make_shared<vistaro::geometry::Mesh>();
    const std::uint32_t count = (n + 1) * (n + 1) + gap;
    m->positions.assign(3 * std::size_t(count), 0.0f);
    m->normals.assign(3 * std::size_t(count), 0.0f);
    auto at = [&](std::uint32_t i, std::uint32_t j) { return j * (n + 1) + i + (j % 2 ? gap : 0); };
    for (std::uint32_t j = 0; j <= n; ++j)
        for (std::uint32_t i = 0; i <= n; ++i) {
            const std::size_t v = at(i, j);
            m->positions[3 * v] = float(i);
            m->positions[3 * v + 1] = float(j);
            m->normals[3 * v + 2] = 1.0f;
        }
    m->bounds.extend(0.0f, 0.0f, 0.0f);
    m->bounds.extend(float(n), float(n), 0.0f);
    for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            m->indices.insert(m->indices.end(), {a, b, c, a, c, d});
        }
    return m;
}

} // namespace

TEST(IndexOrder, BigMeshKeepsItsTrianglesInAnOrderThatReusesVertices)
{
    for (const std::uint32_t gap : {0u, 500000u}) {
        SCOPED_TRACE(gap ? "vertices spread over the arrays" : "vertices in rows");
        PreparedScene scene;
        scene.appearances.push_back(lit(diffuse(1, 1, 1)));
        const auto grid = gridMesh(200, gap); // 80 000 triangles: several parts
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
}
