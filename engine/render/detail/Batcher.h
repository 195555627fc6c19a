#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// Merges static draw items with equal state into shared vertex/index arrays, transforms
// applied, split into spatially coherent chunks for culling. CPU only; safe off the GUI thread.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "render/PreparedScene.h"

namespace vistaro::render {

// Lights one draw can use; more lights reaching a batch keep directional ones, then the nearest.
inline constexpr int kMaxLightsPerDraw = 16;
// Opaque batches are cut into chunks of about this many primitives (culling granularity).
inline constexpr std::size_t kChunkPrimitives = 8192;

bool isTransparent(const PreparedScene &scene, const Appearance &appearance);
// With the mesh's colours: an X3D ColorRGBA's alpha stands for the material's transparency.
bool isTransparent(const PreparedScene &scene, const Appearance &appearance, const geometry::Mesh &mesh);
// The mesh has a colour per vertex, and with it an alpha.
bool hasVertexColors(const geometry::Mesh &mesh);
bool hasVertexAlpha(const geometry::Mesh &mesh);

// Frame -> world matrices with billboards unrotated (used for light ranges and bounds).
std::vector<QMatrix4x4> staticFrameMatrices(const PreparedScene &scene);

// Fills scene.batches and scene.lightSets from scene.items (replaces previous batches).
void buildBatches(PreparedScene &scene);

// Rebuilds one batch's arrays from its item list (after an item's mesh or transform changed).
void repackBatch(const PreparedScene &scene, Batch &batch);

// Where one item's arrays go in its batch: vertices and indices hold exactly the mesh's
// counts; texCoords texCoordSets per vertex, colors one, or none when the batch has no such stream.
struct PackTarget {
    std::span<PackedVertex> vertices;
    std::span<PackedTexCoord> texCoords;
    std::span<std::uint32_t> colors;
    std::span<std::uint32_t> indices;
    std::size_t texCoordSets = 1;
};

// Writes one item's vertices/indices (indices offset by baseVertex) as buildBatches does.
void packItem(const DrawItem &item, const PackTarget &to, std::uint32_t baseVertex);

// GL_INT_2_10_10_10_REV; in the header: packing calls it for every vertex.
inline std::uint32_t packNormal(float x, float y, float z)
{
    auto q = [](float v) {
        // Rounded half away from zero, as lround does, without its library call: exact in
        // double for a float this small.
        const double f = double(std::clamp(v, -1.0f, 1.0f) * 511.0f);
        if (!(f == f)) return 0u;
        const int i = f >= 0 ? int(f + 0.5) : -int(-f + 0.5);
        return std::uint32_t(i) & 0x3FFu;
    };
    return q(x) | (q(y) << 10) | (q(z) << 20);
}

} // namespace vistaro::render
