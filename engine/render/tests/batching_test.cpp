// Merging draw items into batches: grouping by state, transforms and winding baked in,
// chunks for culling, light sets per batch.
#include "SceneFixture.h"

#include "render/detail/Batcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

QVector3D unpackNormal(std::uint32_t n)
{
    auto s = [](std::uint32_t v) { return float(int(v << 22) >> 22) / 511.0f; };
    return {s(n & 0x3FF), s((n >> 10) & 0x3FF), s((n >> 20) & 0x3FF)};
}

QVector3D pos(const PackedVertex &v) { return {v.position[0], v.position[1], v.position[2]}; }

// Signed area direction of triangle t against the stored normal of its first vertex.
float facing(const Batch &b, std::size_t t)
{
    const PackedVertex &a = b.vertices[b.indices[3 * t]], &c = b.vertices[b.indices[3 * t + 1]],
                       &d = b.vertices[b.indices[3 * t + 2]];
    return QVector3D::dotProduct(QVector3D::crossProduct(pos(c) - pos(a), pos(d) - pos(a)), unpackNormal(a.normal));
}

QMatrix4x4 at(float x, float y, float z)
{
    QMatrix4x4 m;
    m.translate(x, y, z);
    return m;
}

} // namespace

TEST(Batching, EqualStateMergesAndChunksFollowSpace)
{
    PreparedScene scene;
    scene.appearances.push_back(lit(diffuse(1, 0, 0)));
    Appearance glassy = lit(diffuse(0, 1, 0));
    glassy.material->transparency = 0.5f;
    scene.appearances.push_back(glassy);
    auto box = boxMesh(1, 1, 1);
    const int n = 2000; // 24 000 triangles: several chunks
    for (int i = 0; i < n; ++i) scene.items.push_back(item(box, 1, at(float(i % 50) * 2, float(i / 50) * 2, 0)));
    for (int i = 0; i < 3; ++i) scene.items.push_back(item(box, 2, at(float(i), 0, 5)));
    buildBatches(scene);
    ASSERT_EQ(scene.batches.size(), 2u);
    const Batch &opaque = scene.batches[0].transparent ? scene.batches[1] : scene.batches[0];
    const Batch &glass = scene.batches[0].transparent ? scene.batches[0] : scene.batches[1];
    EXPECT_EQ(opaque.items.size(), std::size_t(n));
    EXPECT_EQ(opaque.triangleCount, std::size_t(n) * 12);
    EXPECT_EQ(opaque.vertices.size(), std::size_t(n) * 24);
    EXPECT_GE(opaque.chunks.size(), 2u);
    std::uint32_t next = 0, items = 0;
    for (const Chunk &c : opaque.chunks) {
        EXPECT_EQ(c.firstIndex, next) << "chunks are contiguous";
        next += c.indexCount;
        items += c.itemCount;
        EXPECT_LT(c.bounds.max[0] - c.bounds.min[0], 100.0f) << "a chunk covers part of the grid";
    }
    EXPECT_EQ(next, opaque.indices.size());
    EXPECT_EQ(items, std::uint32_t(n));
    EXPECT_EQ(glass.chunks.size(), 3u) << "transparent items stay apart for sorting";
}

TEST(Batching, TransformsAndWindingAreBakedIn)
{
    struct Case {
        const char *name;
        bool ccw;
        QMatrix4x4 transform;
    };
    QMatrix4x4 turned = at(5, 0, 0);
    turned.rotate(90, 0, 1, 0);
    QMatrix4x4 mirrored;
    mirrored.scale(-1, 2, 1);
    const Case cases[] = {{"ccw", true, {}}, {"cw", false, {}}, {"turned", true, turned}, {"mirrored", true, mirrored}};
    for (const Case &c : cases) {
        PreparedScene scene;
        auto quad = quadMesh(0, 0, 1, 1);
        quad->ccw = c.ccw;
        if (!c.ccw) quad->normals.assign(12, 0.0f), quad->normals[2] = quad->normals[5] = quad->normals[8] = quad->normals[11] = -1;
        scene.items.push_back(item(quad, 0, c.transform));
        buildBatches(scene);
        ASSERT_EQ(scene.batches.size(), 1u) << c.name;
        const Batch &b = scene.batches[0];
        for (std::size_t t = 0; t < 2; ++t) EXPECT_GT(facing(b, t), 0.0f) << c.name << ": front faces wind counter-clockwise";
        QVector3D p = pos(b.vertices[2]), want = c.transform.map(QVector3D(1, 1, 0));
        EXPECT_LT((p - want).length(), 1e-5f) << c.name;
        QVector3D nrm = unpackNormal(b.vertices[0].normal);
        QMatrix4x4 inverseTranspose = c.transform.inverted().transposed();
        QVector3D wantN = inverseTranspose.mapVector(QVector3D(0, 0, c.ccw ? 1 : -1));
        EXPECT_LT((nrm - wantN.normalized()).length(), 0.01f) << c.name;
    }
}

TEST(Batching, PointLightsSplitBatchesByReach)
{
    PreparedScene scene;
    scene.appearances.push_back(lit(Material{}));
    auto box = boxMesh(1, 1, 1);
    scene.items.push_back(item(box, 1, at(0, 0, 0)));
    scene.items.push_back(item(box, 1, at(100, 0, 0)));
    Light lamp;
    lamp.type = Light::Type::Point;
    lamp.location = QVector3D(0, 2, 0);
    lamp.radius = 5;
    scene.lights.push_back(lamp);
    for (int i = 0; i < kMaxLightsPerDraw + 3; ++i) {
        Light far = lamp;
        far.location = QVector3D(100 + float(i), 2, 0);
        far.radius = 50; // reaches the far box only
        scene.lights.push_back(far);
    }
    buildBatches(scene);
    ASSERT_EQ(scene.batches.size(), 2u);
    for (const Batch &b : scene.batches) {
        const auto &set = scene.lightSets[std::size_t(b.lightSet)];
        const bool nearOrigin = b.bounds.max[0] < 50;
        if (nearOrigin) {
            EXPECT_EQ(set, std::vector<int>{0});
        } else {
            EXPECT_EQ(set.size(), std::size_t(kMaxLightsPerDraw)) << "capped, nearest kept";
            EXPECT_EQ(set.front(), 1) << "closest light first";
        }
    }
}

// Each component rounds to the nearest of 1023 steps, halves away from zero, as lround does:
// the same normals make the same pictures.
TEST(Batching, PackedNormalsRoundHalvesAwayFromZero)
{
    auto reference = [](float v) { return std::uint32_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 511.0f)) & 0x3FFu; };
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 1.5f, -7.0f};
    for (int k = -511; k < 511; ++k) {
        const float half = (float(k) + 0.5f) / 511.0f; // nearest float to a half step, either side
        values.insert(values.end(), {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f)});
    }
    for (int i = 0; i <= 20000; ++i) values.push_back(-1.0f + float(i) / 10000.0f);
    for (const float v : values) {
        const std::uint32_t n = packNormal(v, -v, 0.5f * v);
        ASSERT_EQ(n & 0x3FF, reference(v)) << v;
        ASSERT_EQ(n >> 10 & 0x3FF, reference(-v)) << v;
        ASSERT_EQ(n >> 20 & 0x3FF, reference(0.5f * v)) << v;
    }
}
