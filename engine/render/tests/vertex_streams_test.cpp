// Texture coordinates and colours travel in streams of their own, only in the batches that
// draw them: each item's values must land on its own vertices, whether the batch goes up
// whole, in pieces, or again after an item changed.
#include "SceneFixture.h"

#include "render/detail/Batcher.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

std::shared_ptr<geometry::Mesh> coloured(std::shared_ptr<geometry::Mesh> m, float r, float g, float b)
{
    m->colors.clear();
    for (std::size_t i = 0; i < m->vertexCount(); ++i) m->colors.insert(m->colors.end(), {r, g, b});
    return m;
}

std::shared_ptr<geometry::Mesh> sampling(std::shared_ptr<geometry::Mesh> m, float s, float t)
{
    m->texCoords.clear();
    for (std::size_t i = 0; i < m->vertexCount(); ++i) m->texCoords.insert(m->texCoords.end(), {s, t});
    return m;
}

// Big enough that its vertices go up in more than one piece.
std::shared_ptr<geometry::Mesh> bigColouredStrip(float x0, float y0, float x1, float y1)
{
    const int n = 700; // 491 401 vertices, a count no thread split divides evenly
    auto m = std::make_shared<geometry::Mesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float u = float(i) / float(n);
            m->positions.insert(m->positions.end(), {x0 + (x1 - x0) * u, y0 + (y1 - y0) * float(j) / float(n), 0.0f});
            m->normals.insert(m->normals.end(), {0.0f, 0.0f, 1.0f});
            m->colors.insert(m->colors.end(), {u < 0.5f ? 1.0f : 0.0f, 0.0f, u < 0.5f ? 0.0f : 1.0f});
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

// Default camera, 64 x 64: x and y in about [-4.1, 4.1] at z = 0.
QPoint at(float x, float y) { return {int((x / 4.14f + 1) * 32), int((1 - y / 4.14f) * 32)}; }

} // namespace

TEST(VertexStreams, ColoursAndTextureCoordinatesLandOnTheirVertices)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto image = std::make_shared<TextureImage>();
    image->image = QImage(2, 1, QImage::Format_RGBA8888);
    image->image.setPixelColor(0, 0, QColor(255, 0, 0));
    image->image.setPixelColor(1, 0, QColor(255, 255, 0));
    image->components = 3;

    auto makeScene = [&] {
        auto scene = std::make_shared<PreparedScene>();
        scene->textures.push_back(Texture{image, false, false, nullptr, 0});
        Appearance textured;
        textured.texture = 0;
        scene->appearances.push_back(textured); // 1
        // Two coloured items in one batch, two textured ones in another, one plain.
        scene->items.push_back(item(coloured(quadMesh(-4, 1, -2.5f, 3), 1, 0, 0), 0));
        scene->items.push_back(item(coloured(quadMesh(-2, 1, -0.5f, 3), 0, 1, 0), 0));
        scene->items.push_back(item(sampling(quadMesh(0.5f, 1, 2, 3), 0.25f, 0.5f), 1));
        scene->items.push_back(item(sampling(quadMesh(2.5f, 1, 4, 3), 0.75f, 0.5f), 1));
        scene->items.push_back(item(quadMesh(-4, -0.5f, 4, 0.5f), 0));
        scene->items.push_back(item(bigColouredStrip(-4, -4, 4, -1.5f), 0));
        buildBatches(*scene);
        return scene;
    };
    struct Probe {
        float x, y;
        QColor want;
    };
    const Probe probes[] = {
        {-3.2f, 2, QColor(255, 0, 0)},   {-1.2f, 2, QColor(0, 255, 0)},  {1.2f, 2, QColor(255, 0, 0)},
        {3.2f, 2, QColor(255, 255, 0)},  {0, 0, QColor(255, 255, 255)}, {-2, -2.8f, QColor(255, 0, 0)},
        {2, -2.8f, QColor(0, 0, 255)},
    };
    auto check = [&](const QImage &picture, const char *how) {
        for (const Probe &p : probes) {
            const QPoint px = at(p.x, p.y);
            EXPECT_LE(colorDistance(pixel(picture, px.x(), px.y()), p.want), 3)
                << how << " at " << p.x << ", " << p.y;
        }
    };

    {
        auto scene = makeScene();
        for (const Batch &b : scene->batches) {
            EXPECT_EQ(b.texCoords.size(), b.textured ? b.vertices.size() : 0u);
            EXPECT_EQ(b.colors.size(), b.hasColors ? b.vertices.size() : 0u);
        }
        r->setScene(scene);
        check(r->render(Camera{}), "whole");
    }
    {
        r->makeCurrent();
        r->renderer().stageScene(makeScene());
        while (!r->renderer().uploadStaged(std::chrono::nanoseconds(1))) {
        }
        r->renderer().switchToStaged();
        r->doneCurrent();
        check(r->render(Camera{}), "in pieces");
    }
    {
        // The second coloured item turns blue: its batch is packed and sent again.
        PreparedScene &s = *r->renderer().scene();
        s.items[1].mesh = coloured(quadMesh(-2, 1, -0.5f, 3), 0, 0, 1);
        r->makeCurrent();
        const int changed[] = {1};
        r->renderer().updateItems(changed);
        r->doneCurrent();
        const QImage picture = r->render(Camera{});
        const QPoint px = at(-1.2f, 2);
        EXPECT_LE(colorDistance(pixel(picture, px.x(), px.y()), QColor(0, 0, 255)), 3) << "after the update";
        const QPoint first = at(-3.2f, 2);
        EXPECT_LE(colorDistance(pixel(picture, first.x(), first.y()), QColor(255, 0, 0)), 3) << "after the update";
    }
}
