/*
 * Merges a prepared scene's meshes into a few large vertex and index buffers, so that many small
 * shapes go out in few draw calls. buildBatches drives the work: it drops unusable meshes, picks
 * lights for each item, groups items by everything that must be equal within a batch, orders
 * opaque groups by position and hands each group to repackBatch. That sizes the buffers, packs the
 * items one after another in their frame's space, and cuts the indices into chunks with bounds.
 * Slices of the work may run on several workers, each writing only its own range. Index ranges are
 * checked in buildBatches alone, so repackBatch relies on that check having passed.
 */
#include "render/detail/Batcher.h"

#include "render/detail/Parallel.h"
#include "render/detail/SceneMath.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include <meshoptimizer.h>

namespace vistaro::render {

using geometry::Bounds;
using geometry::Mesh;
using geometry::Primitive;

// Judges the appearance alone; the overload below adds the mesh's own alpha. One material side or
// one texture stage that lets light through is enough. A texture index outside the scene's list
// counts as opaque, and so does an image without an alpha channel (1 or 3 components), even if it
// is flagged translucent.
bool isTransparent(const PreparedScene &scene, const Appearance &appearance)
{
    if (appearance.material && appearance.material->transparency > 0.0f) return true;
    if (appearance.backMaterial && appearance.backMaterial->transparency > 0.0f) return true;
    auto translucent = [&](int texture) {
        if (texture < 0 || texture >= int(scene.textures.size())) return false;
        const auto &img = scene.textures[std::size_t(texture)].image;
        return img && img->translucent && (img->components == 2 || img->components == 4);
    };
    if (translucent(appearance.texture)) return true;
    return std::any_of(appearance.moreStages.begin(), appearance.moreStages.end(),
                       [&](const TextureStage &t) { return translucent(t.texture); });
}

// Colours count only if there are enough for every vertex: 24 vertices with 3 components need 72
// floats. A shorter array is treated as no colours at all, which lets packVertices read it without
// checking each index.
bool hasVertexColors(const Mesh &mesh)
{
    return !mesh.colors.empty() && mesh.colors.size() >= mesh.vertexCount() * mesh.colorComponents;
}
bool hasVertexAlpha(const Mesh &mesh) { return mesh.colorComponents == 4 && hasVertexColors(mesh); }

// Vertex alpha takes the place of the material's transparency. A mesh whose alphas are all 1 is
// opaque even over a material with transparency 0.5, unless a texture is translucent; a single
// alpha below 1 makes the whole mesh transparent.
bool isTransparent(const PreparedScene &scene, const Appearance &appearance, const Mesh &mesh)
{
    if (!hasVertexAlpha(mesh)) return isTransparent(scene, appearance);
    for (std::size_t i = 3; i < mesh.colors.size(); i += 4)
        if (mesh.colors[i] < 1.0f) return true;
    // A copy, since the scene's appearance is shared with items whose meshes have no alpha and
    // still need the material's value.
    Appearance opaque = appearance;
    if (opaque.material) opaque.material->transparency = 0.0f;
    if (opaque.backMaterial) opaque.backMaterial->transparency = 0.0f;
    return isTransparent(scene, opaque);
}

// Gives one matrix per frame. A point goes through the frame's nodeTransform first, then its local
// matrix, then the parent's finished matrix, so a child also inherits its parent's nodeTransform.
// A negative parent marks a root.
std::vector<QMatrix4x4> staticFrameMatrices(const PreparedScene &scene)
{
    std::vector<QMatrix4x4> m(scene.frames.size());
    for (std::size_t i = 0; i < scene.frames.size(); ++i) {
        const Frame &f = scene.frames[i];
        // Frames are stored parents first.
        m[i] = (f.parent >= 0 ? m[std::size_t(f.parent)] * f.local : f.local) * f.nodeTransform;
    }
    return m;
}

namespace {

// Writes vertices [first, last) of one item and nothing outside that range, so slices of the same
// item can run at the same time. Attributes the mesh lacks still get a defined value: normal 0,
// texture coordinates 0, colour opaque white.
void packVertices(const DrawItem &item, const PackTarget &to, std::size_t first, std::size_t last)
{
    const Mesh &mesh = *item.mesh;
    const std::size_t n = mesh.vertexCount();
    const float *d = item.transform.constData(); // column-major
    const bool identity = item.transform.isIdentity();
    // The inverse transpose of the upper 3x3 part, which keeps normals perpendicular to their
    // surface under uneven scaling. It does not keep their length, hence the division by len
    // below, where a zero-length normal is packed as 0 and not divided.
    const QMatrix3x3 nm = item.transform.normalMatrix();
    const bool hasNormals = mesh.normals.size() >= n * 3;
    const bool hasTex = mesh.texCoords.size() >= n * 2;
    const std::size_t sets = to.texCoordSets, meshSets = hasTex ? mesh.texCoordSets() : 0;
    const bool hasColors = hasVertexColors(mesh);
    const std::size_t components = mesh.colorComponents;
    const float *p = mesh.positions.data();
    for (std::size_t i = first; i < last; ++i) {
        PackedVertex &v = to.vertices[i];
        float x = p[3 * i], y = p[3 * i + 1], z = p[3 * i + 2];
        if (identity) {
            v.position[0] = x;
            v.position[1] = y;
            v.position[2] = z;
        } else {
            v.position[0] = d[0] * x + d[4] * y + d[8] * z + d[12];
            v.position[1] = d[1] * x + d[5] * y + d[9] * z + d[13];
            v.position[2] = d[2] * x + d[6] * y + d[10] * z + d[14];
        }
        if (hasNormals) {
            float nx = mesh.normals[3 * i], ny = mesh.normals[3 * i + 1], nz = mesh.normals[3 * i + 2];
            if (!identity) {
                float tx = nm(0, 0) * nx + nm(0, 1) * ny + nm(0, 2) * nz;
                float ty = nm(1, 0) * nx + nm(1, 1) * ny + nm(1, 2) * nz;
                float tz = nm(2, 0) * nx + nm(2, 1) * ny + nm(2, 2) * nz;
                nx = tx, ny = ty, nz = tz;
            }
            float len = std::sqrt(nx * nx + ny * ny + nz * nz);
            v.normal = len > 0.0f ? packNormal(nx / len, ny / len, nz / len) : 0u;
        } else {
            v.normal = 0u;
        }
    }
    if (!to.texCoords.empty())
        for (std::size_t k = 0; k < sets; ++k) {
            // Stages past the mesh's sets take its last one.
            const std::size_t set = std::min(k, meshSets > 0 ? meshSets - 1 : 0);
            // Set 0 has its own array, and the further sets follow one another in moreTexCoords at
            // 2 * n floats each: set 2 starts at float 2 * n. In the target the sets are
            // interleaved by vertex, so with two sets vertex 5 fills entries 10 and 11.
            const float *tc = set == 0 ? mesh.texCoords.data() : mesh.moreTexCoords.data() + (set - 1) * 2 * n;
            for (std::size_t i = first; i < last; ++i)
                to.texCoords[i * sets + k] = hasTex ? PackedTexCoord{tc[2 * i], tc[2 * i + 1]} : PackedTexCoord{};
        }
    if (!to.colors.empty()) {
        auto channel = [](float c) { return std::uint8_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); };
        for (std::size_t i = first; i < last; ++i) {
            // Alpha starts at 255 and a three-component mesh leaves it there. The bytes are copied
            // in r, g, b, a memory order, so the result does not depend on the machine's byte
            // order. Channels are clamped and rounded: 0.5 becomes 128.
            std::uint8_t rgba[4] = {255, 255, 255, 255};
            if (hasColors)
                for (std::size_t c = 0; c < components; ++c) rgba[c] = channel(mesh.colors[components * i + c]);
            std::memcpy(&to.colors[i], rgba, 4);
        }
    }
}

void packIndices(const DrawItem &item, std::span<std::uint32_t> indices, std::uint32_t baseVertex, std::size_t first,
                 std::size_t last)
{
    const Mesh &mesh = *item.mesh;
    // Front faces become counter-clockwise: undo ccw FALSE and mirroring transforms.
    const bool flip = mesh.primitive == Primitive::Triangles && (!mesh.ccw != (determinant3(item.transform) < 0.0f));
    const std::uint32_t *src = mesh.indices.data();
    // Swapping the second and third corner reverses the winding. A clockwise mesh under a
    // mirroring transform needs no swap, as the two reversals cancel. The swap relies on slices
    // starting at a multiple of three, which packItem asks for.
    if (flip) {
        for (std::size_t i = first; i + 2 < last; i += 3) {
            indices[i] = src[i] + baseVertex;
            indices[i + 1] = src[i + 2] + baseVertex;
            indices[i + 2] = src[i + 1] + baseVertex;
        }
    } else {
        for (std::size_t i = first; i < last; ++i) indices[i] = src[i] + baseVertex;
    }
}

// Moves bit k of a 10-bit number to bit 3k, leaving two free bits after each for the other axes of
// a Morton code. 5 (binary 101) becomes 65, with bits 0 and 6 set; the highest result uses bit 27,
// so three shifted codes fit in 30 bits.
std::uint32_t spread10(std::uint32_t v)
{
    v &= 0x3FF;
    v = (v | (v << 16)) & 0x030000FF;
    v = (v | (v << 8)) & 0x0300F00F;
    v = (v | (v << 4)) & 0x030C30C3;
    v = (v | (v << 2)) & 0x09249249;
    return v;
}

// Packing and bounds look vertices up by index without further checks, so a bad index must be
// found here first. Slices only ever turn the flag false, so the order they finish in does not
// matter. An empty slice would have no maximum to read; buildBatches skips meshes without indices
// before it asks.
bool indicesInRange(const Mesh &mesh)
{
    const std::size_t vertexCount = mesh.vertexCount();
    std::atomic<bool> ok = true;
    forSlices(mesh.indices.size(), 1, [&](std::size_t a, std::size_t b) {
        if (*std::max_element(mesh.indices.begin() + std::ptrdiff_t(a), mesh.indices.begin() + std::ptrdiff_t(b)) >=
            vertexCount)
            ok = false;
    });
    return ok;
}

} // namespace

// Packed indices count from the start of the batch, not of the mesh: the second 24-vertex box in a
// batch has baseVertex 24, and its index 3 becomes 27. Index slices come in steps of three so that
// no triangle is split between workers.
void packItem(const DrawItem &item, const PackTarget &to, std::uint32_t baseVertex)
{
    forSlices(item.mesh->vertexCount(), 1, [&](std::size_t a, std::size_t b) { packVertices(item, to, a, b); }, 4096);
    forSlices(item.mesh->indices.size(), 3,
              [&](std::size_t a, std::size_t b) { packIndices(item, to.indices, baseVertex, a, b); });
}

namespace {

// Items share a batch only if all eight fields are equal. The comparison runs in the order
// written, so the map hands out batches sorted by frame first, then appearance, and with all else
// equal the opaque batch before the transparent one.
struct Key {
    int frame, appearance, lightSet;
    Primitive primitive;
    bool solid, hasColors, colorAlpha, transparent;
    auto tie() const
    {
        return std::tie(frame, appearance, lightSet, primitive, solid, hasColors, colorAlpha, transparent);
    }
    bool operator<(const Key &o) const { return tie() < o.tie(); }
};

// Orders triangles so that those sharing vertices come close together. A software vertex
// stage (llvmpipe) shades indexed vertices in short runs and keeps only what the current
// run already shaded: a mesh in row order shades most vertices twice. The set of triangles
// stays, so bounds and culling do not change. Gives the part's vertices, in order.
std::vector<std::uint32_t> reorderForVertexCache(std::span<std::uint32_t> indices)
{
    // One triangle or none leaves nothing to reorder, and the search for the lowest and highest
    // index below needs at least one.
    if (indices.size() < 6) {
        std::vector<std::uint32_t> used(indices.begin(), indices.end());
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        return used;
    }
    // Numbered afresh over the vertices the part uses: the optimiser keeps state per vertex
    // of its range, and a part's vertices need not lie close together in the batch (a mesh
    // may keep the copies it split off where normals differ anywhere in its arrays).
    // The numbers follow the vertices' order (the optimiser's dead-end search walks them in
    // it). A part's range is marked in a bitmap and each vertex numbered by its rank there;
    // only a very scattered part pays for a sorted list.
    const auto [lo, hi] = std::minmax_element(indices.begin(), indices.end());
    const std::uint32_t first = *lo;
    const std::size_t words = (std::size_t(*hi - first) >> 6) + 1;
    std::vector<std::uint32_t> used, local(indices.size());
    // Limits the bitmap to four words per index, so its cost follows the size of the part and not
    // the spread of its vertices. A part of 3000 indices may span 768 000 vertex numbers before
    // the sorted list takes over.
    if (words <= 4 * indices.size()) {
        std::vector<std::uint64_t> marks(words, 0);
        for (const std::uint32_t i : indices) marks[(i - first) >> 6] |= std::uint64_t(1) << ((i - first) & 63);
        std::vector<std::uint32_t> rank(words);
        used.reserve(indices.size());
        for (std::size_t w = 0; w < words; ++w) {
            // Counts the used vertices in all earlier words. Taking the set bits from lowest to
            // highest then leaves the list in ascending order, without a sort.
            rank[w] = std::uint32_t(used.size());
            for (std::uint64_t m = marks[w]; m; m &= m - 1)
                used.push_back(first + std::uint32_t(64 * w) + std::uint32_t(std::countr_zero(m)));
        }
        for (std::size_t i = 0; i < indices.size(); ++i) {
            const std::uint32_t d = indices[i] - first;
            // Keeps the marks below this vertex in its word. With first 100, vertex 170 has
            // distance 70, which is word 1, bit 6: its number is rank[1] plus the marks in bits 0
            // to 5.
            const std::uint64_t below = marks[d >> 6] & ((std::uint64_t(1) << (d & 63)) - 1);
            local[i] = rank[d >> 6] + std::uint32_t(std::popcount(below));
        }
    } else {
        used.assign(indices.begin(), indices.end());
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        for (std::size_t i = 0; i < indices.size(); ++i)
            local[i] = std::uint32_t(std::lower_bound(used.begin(), used.end(), indices[i]) - used.begin());
    }
    meshopt_optimizeVertexCache(local.data(), local.data(), local.size(), used.size());
    // Turns the local numbers back into batch vertex numbers. The returned list is still
    // ascending, and splitIntoChunks takes its ends as the lowest and highest vertex.
    for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = used[local[i]];
    return used;
}

// Cuts a big item's triangles [first, first + count) of batch.indices into parts of
// kChunkPrimitives, each with its own bounds: a mesh the view only partly holds is culled
// in parts. The mesh's own order stays: builders emit neighbouring faces together, so the
// parts are compact, and reordering them costs a software vertex stage its reuse.
void splitIntoChunks(Batch &batch, std::uint32_t first, std::uint32_t count)
{
    const std::uint32_t triangles = count / 3;
    const PackedVertex *v = batch.vertices.data();
    // Rounded up: two and a half times kChunkPrimitives give three parts, the last one half full.
    const std::size_t parts = (triangles + kChunkPrimitives - 1) / kChunkPrimitives;
    const std::size_t base = batch.chunks.size();
    // Grown before the workers start, so each fills its own element and no reallocation moves the
    // others. The workers read the packed vertices and rewrite only their own stretch of indices,
    // so the item must be fully packed by now.
    batch.chunks.resize(base + parts);
    // A part is thousands of triangles and a reordering: worth a worker each, taken in turn.
    vrml::parallel::runWorkers(unsigned(parts), [&](unsigned w) {
        const std::size_t part = w;
        const auto t0 = std::uint32_t(part * kChunkPrimitives);
        const std::uint32_t t1 = std::min(triangles, t0 + std::uint32_t(kChunkPrimitives));
        Chunk &c = batch.chunks[base + part];
        c.firstIndex = first + 3 * t0;
        c.indexCount = 3 * (t1 - t0);
        c.itemCount = part == 0 ? 1 : 0; // the item counts once, in its first part
        // Bounds over each vertex once, in memory order: a part's corners name most of
        // them twice or more, scattered over the batch.
        const std::vector<std::uint32_t> used = reorderForVertexCache(std::span(batch.indices).subspan(c.firstIndex, c.indexCount));
        for (const std::uint32_t u : used) {
            const float *p = v[u].position;
            c.bounds.extend(p[0], p[1], p[2]);
        }
        if (!used.empty()) c.reach(used.front(), used.back());
    });
}

// Lists scoped lights first, then directional ones, then the rest from near to far, so the cut at
// kMaxLightsPerDraw drops the farthest positional lights first. Lights that cannot reach the
// bounds are left out; with empty bounds every light counts as in reach. The order is part of the
// result: the same lights in another order form another light set.
std::vector<int> lightsFor(const PreparedScene &scene, const DrawItem &item, const Bounds &worldBounds)
{
    std::vector<int> result;
    const auto &scope = scene.scopes[std::size_t(std::clamp(item.scope, 0, int(scene.scopes.size()) - 1))];
    std::vector<std::pair<float, int>> local;
    QVector3D centre = boundsCentre(worldBounds);
    const auto inReach = [&](const Light &l) {
        return l.type == Light::Type::Directional || worldBounds.empty() ||
               distanceSquared(worldBounds, l.location) <= l.radius * l.radius;
    };
    for (int l : scope)
        if (inReach(scene.lights[std::size_t(l)])) result.push_back(l);
    for (std::size_t i = 0; i < scene.lights.size(); ++i) {
        const Light &l = scene.lights[i];
        if (l.scopeOnly()) continue;
        if (l.type == Light::Type::Directional) result.push_back(int(i));
        else if (inReach(l)) local.emplace_back((l.location - centre).lengthSquared(), int(i));
    }
    // Pairs compare by squared distance, then by light index, so equally distant lights come out
    // in a fixed order.
    std::sort(local.begin(), local.end());
    for (auto &[dist, idx] : local) result.push_back(idx);
    if (result.size() > std::size_t(kMaxLightsPerDraw)) result.resize(std::size_t(kMaxLightsPerDraw));
    return result;
}

} // namespace

// Rebuilds buffers, chunks, bounds and totals from batch.items, and can run again after meshes or
// transforms change. The item list and the flags textured, texCoordSets, hasColors and transparent
// must be set beforehand, since they decide which arrays exist and how chunks are cut.
void repackBatch(const PreparedScene &scene, Batch &batch)
{
    std::size_t nv = 0, ni = 0;
    // Totals come first so that the buffers get their final size once and the subspans taken below
    // stay valid.
    for (const ItemSpan &s : batch.items) {
        const Mesh &m = *scene.items[std::size_t(s.item)].mesh;
        nv += m.vertexCount();
        ni += m.indices.size();
    }
    using vrml::parallel::resizeForFill;
    resizeForFill(batch.vertices, nv);
    resizeForFill(batch.texCoords, batch.textured ? nv * batch.texCoordSets : 0);
    resizeForFill(batch.colors, batch.hasColors ? nv : 0);
    resizeForFill(batch.indices, ni);
    batch.chunks.clear();
    batch.bounds = Bounds{};
    batch.triangleCount = 0;
    batch.normals = true;
    std::uint32_t vOff = 0, iOff = 0;
    Chunk chunk;
    std::size_t chunkPrims = 0;
    for (ItemSpan &s : batch.items) {
        const DrawItem &item = scene.items[std::size_t(s.item)];
        const Mesh &m = *item.mesh;
        // Notes where the item lies in the buffers and which mesh and transform were packed there.
        s.firstVertex = vOff;
        s.vertexCount = std::uint32_t(m.vertexCount());
        s.mesh = &m;
        s.transform = item.transform;
        s.firstIndex = iOff;
        s.indexCount = std::uint32_t(m.indices.size());
        PackTarget to{std::span(batch.vertices).subspan(vOff, s.vertexCount), {}, {},
                      std::span(batch.indices).subspan(iOff, s.indexCount), batch.texCoordSets};
        if (batch.textured)
            to.texCoords = std::span(batch.texCoords).subspan(vOff * batch.texCoordSets, s.vertexCount * batch.texCoordSets);
        if (batch.hasColors) to.colors = std::span(batch.colors).subspan(vOff, s.vertexCount);
        packItem(item, to, vOff);
        // In the frame's space: the item's transform is applied, the frame's matrix is not.
        Bounds ib = transformBounds(m.bounds, item.transform);
        batch.bounds.extend(ib);
        if (m.primitive == Primitive::Triangles) batch.triangleCount += m.primitiveCount();
        if (m.normals.size() < 3 * m.vertexCount()) batch.normals = false;
        vOff += s.vertexCount;
        iOff += s.indexCount;

        // An opaque mesh that would fill two chunks or more is cut up by itself. The open chunk of
        // smaller items is closed first, so chunks stay in index order without overlapping, and a
        // new one starts behind the big item.
        if (!batch.transparent && m.primitive == Primitive::Triangles && m.primitiveCount() >= 2 * kChunkPrimitives) {
            if (chunk.itemCount > 0) batch.chunks.push_back(chunk);
            splitIntoChunks(batch, s.firstIndex, s.indexCount);
            chunk = Chunk{};
            chunk.firstIndex = iOff;
            chunkPrims = 0;
            continue;
        }

        chunk.indexCount += s.indexCount;
        chunk.itemCount += 1;
        // The range includes both ends: a box whose first vertex is 24 reaches from 24 to 47. The
        // subtraction needs at least one vertex, which buildBatches ensures by skipping meshes
        // without positions.
        chunk.reach(s.firstVertex, s.firstVertex + s.vertexCount - 1);
        chunk.bounds.extend(ib);
        chunkPrims += m.primitiveCount();
        // Each transparent item becomes a chunk of its own. Opaque items collect until the limit
        // is reached, and a chunk may pass it by the size of its last item; for triangles that
        // keeps it below three times kChunkPrimitives.
        if (batch.transparent || chunkPrims >= kChunkPrimitives) {
            batch.chunks.push_back(chunk);
            chunk = Chunk{};
            chunk.firstIndex = iOff;
            chunkPrims = 0;
        }
    }
    if (chunk.itemCount > 0) batch.chunks.push_back(chunk);
}

// Starts from scratch: old batches and light sets are dropped and both lists are filled anew from
// the items. Empty meshes are skipped silently, and meshes with bad indices leave a diagnostic.
// Indices for frame and appearance are clamped into range, so an item with a wild value is drawn
// with the nearest entry.
void buildBatches(PreparedScene &scene)
{
    scene.batches.clear();
    scene.lightSets.clear();
    const std::vector<QMatrix4x4> frames = staticFrameMatrices(scene);
    std::map<std::vector<int>, int> lightSetIds;
    std::map<Key, std::vector<int>> groups;
    std::vector<Bounds> frameBounds(scene.items.size());

    for (std::size_t i = 0; i < scene.items.size(); ++i) {
        const DrawItem &item = scene.items[i];
        if (!item.mesh || item.mesh->indices.empty() || item.mesh->positions.empty()) continue;
        if (!indicesInRange(*item.mesh)) {
            scene.addDiagnostic({{}, 0, 0, vrml::Diagnostic::Severity::Error, "a mesh with indices beyond its vertices was not drawn"});
            continue;
        }
        const int frame = std::clamp(item.frame, 0, int(scene.frames.size()) - 1);
        // Kept per item for the position sort below. The frame's matrix is applied only for
        // choosing lights, whose positions are compared with world bounds.
        frameBounds[i] = transformBounds(item.mesh->bounds, item.transform);
        Bounds world = transformBounds(frameBounds[i], frames[std::size_t(frame)]);
        auto lights = lightsFor(scene, item, world);
        // A new set takes the current list length as its id and is appended at once, so ids and
        // positions in lightSets agree. Items with an equal list reuse the id and can share a
        // batch.
        auto [it, inserted] = lightSetIds.try_emplace(lights, int(scene.lightSets.size()));
        if (inserted) scene.lightSets.push_back(lights);
        const int app = std::clamp(item.appearance, 0, int(scene.appearances.size()) - 1);
        const Mesh &m = *item.mesh;
        // The solid flag is forced to false for anything but triangles, so that it cannot split
        // lines or points into more batches.
        Key key{frame,
                app,
                it->second,
                m.primitive,
                m.primitive == Primitive::Triangles && m.solid,
                hasVertexColors(m),
                hasVertexAlpha(m),
                isTransparent(scene, scene.appearances[std::size_t(app)], m)};
        groups[key].push_back(int(i));
    }
    if (scene.lightSets.empty()) scene.lightSets.emplace_back();

    for (auto &[key, members] : groups) {
        Batch b;
        b.frame = key.frame;
        b.appearance = key.appearance;
        b.lightSet = key.lightSet;
        b.primitive = key.primitive;
        b.solid = key.solid;
        b.hasColors = key.hasColors;
        b.colorAlpha = key.colorAlpha;
        const Appearance &a = scene.appearances[std::size_t(key.appearance)];
        b.textured = key.primitive == Primitive::Triangles && a.texture >= 0;
        // One set per texture stage: a multitexture with two further stages gets three.
        b.texCoordSets = std::uint8_t(b.textured && a.multiTexture ? 1 + a.moreStages.size() : 1);
        b.transparent = key.transparent;
        // Transparent items keep their scene order.
        if (!b.transparent && members.size() > 1) {
            // Morton order keeps neighbouring items in the same chunk.
            Bounds all;
            for (int i : members) all.extend(frameBounds[std::size_t(i)]);
            std::vector<std::pair<std::uint32_t, int>> order;
            order.reserve(members.size());
            for (int i : members) {
                QVector3D c = boundsCentre(frameBounds[std::size_t(i)]);
                std::uint32_t code = 0;
                for (int a = 0; a < 3; ++a) {
                    // An axis along which the group has no extent adds 0, avoiding a division by
                    // zero. Otherwise the centre's place between the group's limits is scaled to
                    // 0..1023: halfway gives 511. The shift by a puts x, y and z bits in turn.
                    float ext = all.max[std::size_t(a)] - all.min[std::size_t(a)];
                    float t = ext > 0.0f ? (c[a] - all.min[std::size_t(a)]) / ext : 0.0f;
                    code |= spread10(std::uint32_t(std::clamp(t, 0.0f, 1.0f) * 1023.0f)) << a;
                }
                order.emplace_back(code, i);
            }
            // Items with equal codes keep their scene order, so the same scene always packs the
            // same way.
            std::stable_sort(order.begin(), order.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
            for (std::size_t k = 0; k < order.size(); ++k) members[k] = order[k].second;
        }
        b.items.reserve(members.size());
        for (int i : members) {
            ItemSpan span;
            span.item = i;
            b.items.push_back(span);
        }
        // Comes last because it reads the flags and the item list filled in above.
        repackBatch(scene, b);
        scene.batches.push_back(std::move(b));
    }
}

} // namespace vistaro::render
