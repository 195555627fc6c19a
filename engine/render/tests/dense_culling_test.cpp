// A dense mesh drawn with its unseen triangles left out looks exactly as drawn whole.
#include "SceneFixture.h"

#include "render/Renderer.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string_view>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

// n x n quads over [-1, 1] in x and z with spiky heights: most triangles are smaller than a
// pixel of a small view, and many face away.
std::shared_ptr<vistaro::geometry::Mesh> spikyGrid(int n)
{
    auto m = std::make_shared<vistaro::geometry::Mesh>();
    std::mt19937 random(7);
    std::uniform_real_distribution<float> height(0.0f, 0.1f);
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = 2.0f * float(i) / float(n) - 1.0f, z = 2.0f * float(j) / float(n) - 1.0f, y = height(random);
            m->positions.insert(m->positions.end(), {x, y, z});
            const QVector3D normal = QVector3D(x, 1.0f, z).normalized();
            m->normals.insert(m->normals.end(), {normal.x(), normal.y(), normal.z()});
            m->bounds.extend(x, y, z);
        }
    const auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) // counter-clockwise seen from above
            m->indices.insert(m->indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                                 at(i + 1, j)});
    return m;
}

bool softwareRenderer(OffscreenRenderer &r)
{
    r.makeCurrent();
    const auto *name = reinterpret_cast<const char *>(QOpenGLContext::currentContext()->functions()->glGetString(GL_RENDERER));
    return name && std::string_view(name).find("llvmpipe") != std::string_view::npos;
}

int differingPixels(const QImage &a, const QImage &b)
{
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

TEST(DenseCulling, SamePictureWithAndWithoutIt)
{
    auto r = offscreen(96, 72);
    ASSERT_TRUE(r);
    const bool software = softwareRenderer(*r);
    const float quarter = std::numbers::pi_v<float> / 4;
    const Camera above = Camera::fromAxisAngle({0, 2.0f, 2.0f}, {1, 0, 0}, -quarter);
    const Camera below = Camera::fromAxisAngle({0, -2.0f, 2.0f}, {1, 0, 0}, quarter);
    // Low over the mesh: its near triangles cross the near plane, some lie behind the eye.
    Camera low = Camera::fromAxisAngle({0, 0.08f, 0.3f}, {1, 0, 0}, -0.3f);
    low.zNear = 0.05f;
    QMatrix4x4 mirrored;
    mirrored.scale(-1, 1, 1);
    struct Case {
        const char *name;
        bool solid, ccw;
        QMatrix4x4 transform;
        Camera camera;
        RenderOptions options;
        bool mirroredFrame = false; // the mirror in a frame of its own, so GL's front is clockwise
    };
    RenderOptions plain, multisampled, wireframe;
    multisampled.antialiasing = 4;
    wireframe.wireframe = true;
    const Case cases[] = {
        {"solid, from above", true, true, {}, above, plain},
        {"solid, from below: back faces only", true, true, {}, below, plain},
        {"not solid, from below", false, true, {}, below, plain},
        {"mirrored", true, true, mirrored, above, plain},
        {"in a mirrored frame", true, true, {}, above, plain, true},
        {"clockwise (ccw FALSE), from below", true, false, {}, below, plain},
        {"across the near plane", true, true, {}, low, plain},
        {"multisampled", true, true, {}, above, multisampled},
        {"wireframe", true, true, {}, above, wireframe},
    };
    for (const Case &c : cases) {
        auto mesh = spikyGrid(128); // 32 768 triangles
        mesh->solid = c.solid;
        mesh->ccw = c.ccw;
        auto scene = std::make_shared<PreparedScene>();
        scene->appearances.push_back(lit(diffuse(0.8f, 0.6f, 0.3f)));
        scene->items.push_back(item(mesh, 1, c.transform));
        if (c.mirroredFrame) {
            Frame frame;
            frame.kind = Frame::Kind::Animated;
            frame.parent = 0;
            frame.nodeTransform = mirrored;
            scene->frames.push_back(frame);
            scene->items.back().frame = 1;
        }
        r->setScene(scene);
        RenderOptions whole = c.options;
        whole.dropUnseenTriangles = false;
        const QImage expected = r->render(c.camera, whole);
        EXPECT_EQ(r->renderer().stats().trianglesDropped, 0u) << c.name;
        const QImage culled = r->render(c.camera, c.options);
        const std::size_t dropped = r->renderer().stats().trianglesDropped;
        const std::size_t drawn = r->renderer().stats().triangles;
        EXPECT_EQ(differingPixels(expected, culled), 0) << c.name;
        // The view has not moved: the same triangles again, and the same picture.
        EXPECT_EQ(differingPixels(expected, r->render(c.camera, c.options)), 0) << c.name;
        EXPECT_EQ(r->renderer().stats().trianglesDropped, dropped) << c.name;
        if (software) {
            EXPECT_GT(dropped, drawn / 4) << c.name << ": the culling did not run";
        }
        // The picture is not empty: a comparison of two blank images proves nothing.
        EXPECT_GT(differingPixels(expected, r->render(Camera::fromAxisAngle({0, 0, 50}, {0, 1, 0}, 0), whole)), 200)
            << c.name;
    }
}

namespace {

// n x n quads over [-1, 1] in x and z at height y(x, z), counter-clockwise from above.
template <class Height> std::shared_ptr<vistaro::geometry::Mesh> sheet(int n, Height y)
{
    auto m = std::make_shared<vistaro::geometry::Mesh>();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const float x = 2.0f * float(i) / float(n) - 1.0f, z = 2.0f * float(j) / float(n) - 1.0f, h = y(x, z);
            m->positions.insert(m->positions.end(), {x, h, z});
            m->normals.insert(m->normals.end(), {0.3f * x, 1.0f, 0.3f * z});
            m->bounds.extend(x, h, z);
        }
    const auto at = [n](int i, int j) { return std::uint32_t(j * (n + 1) + i); };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            m->indices.insert(m->indices.end(), {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i, j), at(i + 1, j + 1),
                                                 at(i + 1, j)});
    return m;
}

// `layers` sheets one above the other in one mesh, each a little wavy.
std::shared_ptr<vistaro::geometry::Mesh> stacked(int n, int layers, float gap)
{
    auto all = std::make_shared<vistaro::geometry::Mesh>();
    for (int l = 0; l < layers; ++l) {
        auto one = sheet(n, [&](float x, float z) { return float(l) * gap + 0.02f * std::sin(9.0f * x + float(l)) * std::cos(7.0f * z); });
        const auto base = std::uint32_t(all->positions.size() / 3);
        all->positions.insert(all->positions.end(), one->positions.begin(), one->positions.end());
        all->normals.insert(all->normals.end(), one->normals.begin(), one->normals.end());
        for (std::uint32_t i : one->indices) all->indices.push_back(base + i);
        all->bounds.extend(one->bounds.min[0], one->bounds.min[1], one->bounds.min[2]);
        all->bounds.extend(one->bounds.max[0], one->bounds.max[1], one->bounds.max[2]);
    }
    return all;
}

} // namespace

// Triangles behind nearer ones of their mesh at every pixel centre they could hold are left
// out too. Only triangles farther than the nearest by more than the rounding of both depths
// go, so surfaces that meet or touch (within that rounding, where GL's pick is z-fighting)
// keep both: nothing may differ on any scene.
TEST(DenseCulling, HiddenTrianglesLeftOutSamePicture)
{
    auto r = offscreen(200, 150);
    ASSERT_TRUE(r);
    const bool software = softwareRenderer(*r);
    const float quarter = std::numbers::pi_v<float> / 4;
    const Camera above = Camera::fromAxisAngle({0, 2.2f, 2.2f}, {1, 0, 0}, -quarter);
    Camera grazing = Camera::fromAxisAngle({0, 0.25f, 2.4f}, {1, 0, 0}, -0.12f);
    grazing.zNear = 0.5f;
    Camera side = Camera::fromAxisAngle({2.4f, 0.6f, 0.4f}, {0, 1, 0}, std::numbers::pi_v<float> / 2);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(0.0f, 0.12f);
    // Spikes a grid step wide and several tall, as a noise height field has.
    const auto spikes = [&] { return sheet(256, [&](float, float) { return noise(random); }); };
    // An accordion: folds that face the eye and away in turn, seen edge on from the side.
    const auto folded = [] {
        return sheet(256, [](float x, float) { return 0.25f * std::abs(std::fmod(8.0f * (x + 1.0f), 2.0f) - 1.0f); });
    };
    struct Case {
        const char *name;
        std::shared_ptr<vistaro::geometry::Mesh> mesh;
        bool solid;
        Camera camera;
    };
    const Case cases[] = {
        {"noise, from above", spikes(), true, above},
        {"noise, grazing", spikes(), true, grazing},
        {"noise, not solid, grazing", spikes(), false, grazing},
        {"stacked sheets, not solid", stacked(128, 4, 0.06f), false, above},
        {"stacked sheets touching", stacked(128, 3, 0.0f), false, above},
        {"folded, not solid, from the side", folded(), false, side},
    };
    for (const Case &c : cases) {
        c.mesh->solid = c.solid;
        auto scene = std::make_shared<PreparedScene>();
        scene->appearances.push_back(lit(diffuse(0.8f, 0.6f, 0.3f)));
        scene->items.push_back(item(c.mesh, 1));
        r->setScene(scene);
        RenderOptions whole, culled;
        whole.dropUnseenTriangles = false;
        const QImage expected = r->render(c.camera, whole);
        const QImage picture = r->render(c.camera, culled);
        const RenderStats stats = r->renderer().stats();
        EXPECT_EQ(differingPixels(expected, picture), 0) << c.name;
        if (software) {
            EXPECT_GT(stats.trianglesHidden, stats.triangles / 10) << c.name << ": nothing was found hidden";
        }
        EXPECT_GT(differingPixels(expected, r->render(Camera::fromAxisAngle({0, 0, 50}, {0, 1, 0}, 0), whole)), 2000)
            << c.name;
    }
}
