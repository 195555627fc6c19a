// What lies outside the view is skipped, what reaches into it is drawn: whole items, and the
// parts a big mesh is split into.
#include "SceneFixture.h"

#include "render/detail/Batcher.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

const QColor kBackground(0xC0, 0xDC, 0xC0);

// A flat n x n grid of quads in the z = 0 plane over [x0, x1] x [y0, y1], facing +z.
std::shared_ptr<geometry::Mesh> gridMesh(int n, float x0, float y0, float x1, float y1)
{
    auto m = std::make_shared<geometry::Mesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = x0 + (x1 - x0) * float(i) / float(n), y = y0 + (y1 - y0) * float(j) / float(n);
            m->positions.insert(m->positions.end(), {x, y, 0.0f});
            m->normals.insert(m->normals.end(), {0.0f, 0.0f, 1.0f});
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const auto a = std::uint32_t(j * (n + 1) + i), b = a + 1, c = a + std::uint32_t(n + 1), d = c + 1;
            m->indices.insert(m->indices.end(), {a, b, d, a, d, c});
        }
    m->bounds.extend(x0, y0, 0.0f);
    m->bounds.extend(x1, y1, 0.0f);
    return m;
}

} // namespace

TEST(FrustumCulling, AnItemOutsideIsSkippedAndOneAcrossTheEdgeIsDrawn)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    // The default view sees x in about [-4.1, 4.1] at z = 0.
    QMatrix4x4 outside, across;
    outside.translate(20, 0, 0);
    across.translate(4.1f, 0, 0);
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(lit(diffuse(1, 0, 0))); // one batch each
    scene->appearances.push_back(lit(diffuse(0, 0, 1)));
    scene->items.push_back(item(boxMesh(2, 2, 2), 1, outside));
    scene->items.push_back(item(boxMesh(2, 2, 2), 2, across));
    r->setScene(scene);
    const QImage image = r->render(Camera{});
    const RenderStats &stats = r->renderer().stats();
    EXPECT_EQ(stats.itemsCulled, 1u);
    EXPECT_EQ(stats.itemsDrawn, 1u);
    EXPECT_EQ(stats.triangles, 12u);
    // The half of the blue box inside the view shows at the right edge.
    const QColor edge = pixel(image, 63, 32);
    EXPECT_GT(edge.blue(), 100);
    EXPECT_LT(edge.red(), 30);
}

TEST(FrustumCulling, ABigMeshIsCulledInPartsAndTheViewStaysCovered)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    const int n = 200; // 80 000 triangles over 100 x 100 units
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(gridMesh(n, -50, -50, 50, 50), 0));
    buildBatches(*scene);
    ASSERT_EQ(scene->batches.size(), 1u);
    const Batch &batch = scene->batches.front();
    ASSERT_GT(batch.chunks.size(), 4u);
    std::size_t indices = 0;
    for (const Chunk &c : batch.chunks) {
        indices += c.indexCount;
        // Each part's bounds hold all of its triangles.
        for (std::uint32_t i = c.firstIndex; i < c.firstIndex + c.indexCount; ++i) {
            const float *p = batch.vertices[batch.indices[i]].position;
            for (int a = 0; a < 3; ++a) {
                EXPECT_GE(p[a], c.bounds.min[std::size_t(a)]);
                EXPECT_LE(p[a], c.bounds.max[std::size_t(a)]);
            }
        }
    }
    EXPECT_EQ(indices, batch.indices.size()) << "every triangle in one part";

    r->setScene(scene);
    // Near the surface, looking at a corner of it: most parts are out of view.
    Camera camera;
    camera.position = QVector3D(-45, -45, 3);
    camera.zNear = 0.1f;
    const QImage image = r->render(camera);
    const RenderStats &stats = r->renderer().stats();
    EXPECT_GT(stats.chunksCulled, batch.chunks.size() / 2);
    EXPECT_LT(stats.triangles, std::size_t(2 * n * n) / 2);
    int holes = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) holes += pixel(image, x, y) == kBackground;
    EXPECT_EQ(holes, 0) << "a part in view was culled";
}
