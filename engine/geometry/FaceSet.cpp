#include "FaceSet.h"

#include "Triangulate.h"
#include "detail/Vec3.h"
#include "detail/Warnings.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <unordered_map>

namespace vistaro::geometry {
namespace {

using detail::V3;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// How an attribute value is chosen for a corner (§6.23 colour/normal binding rules).
enum class Bind : std::uint8_t {
    None,           // attribute absent
    ByCoord,        // value index = coordIndex[corner]
    PerCorner,      // value index = index[corner]
    PerFace,        // value index = face number
    PerFaceIndexed, // value index = index[face number]
};

struct Binding {
    Bind mode = Bind::None;
    std::span<const std::int32_t> index;
    std::uint32_t values = 0;

    static Binding make(std::size_t values, std::span<const std::int32_t> index, bool perVertex,
                        std::span<const std::int32_t> coordIndex)
    {
        Binding b;
        b.values = std::uint32_t(values);
        b.index = index;
        if (values == 0) b.mode = Bind::None;
        else if (perVertex) {
            // An index list that repeats coordIndex binds exactly like an empty one.
            const bool same = index.size() >= coordIndex.size() &&
                              std::equal(coordIndex.begin(), coordIndex.end(), index.begin());
            b.mode = index.empty() || same ? Bind::ByCoord : Bind::PerCorner;
        } else {
            b.mode = index.empty() ? Bind::PerFace : Bind::PerFaceIndexed;
        }
        return b;
    }
    bool perFace() const { return mode == Bind::PerFace || mode == Bind::PerFaceIndexed; }

    // Value index, or kNone when it is missing or out of range.
    std::uint32_t at(std::int32_t coord, std::uint32_t corner, std::uint32_t face) const
    {
        std::int64_t v = -1;
        switch (mode) {
        case Bind::None: return 0;
        case Bind::ByCoord: v = coord; break;
        case Bind::PerCorner: v = corner < index.size() ? index[corner] : -1; break;
        case Bind::PerFace: v = face; break;
        case Bind::PerFaceIndexed: v = face < index.size() ? index[face] : -1; break;
        }
        return v >= 0 && v < values ? std::uint32_t(v) : kNone;
    }
};

struct Face {
    std::uint32_t begin;  // first corner (position in coordIndex)
    std::uint32_t count;  // corners
    std::uint32_t number; // face number over all polygons in coordIndex
};

class FaceSetBuilder {
public:
    FaceSetBuilder(const FaceSetInput &in, std::vector<std::string> &warnings)
        : in_(in), warn_(warnings, in.nodeName, "face"), points_(std::uint32_t(in.coords.size() / 3))
    {
        color_ = Binding::make(in.colors.size() / 3, in.colorIndex, in.colorPerVertex, in.coordIndex);
        normal_ = Binding::make(in.normals.size() / 3, in.normalIndex, in.normalPerVertex, in.coordIndex);
        tex_ = Binding::make(in.texCoords.size() / 2, in.texCoordIndex, true, in.coordIndex);
        generate_ = normal_.mode == Bind::None;
        flat_ = generate_ && !(in.creaseAngle > 0);
        smoothAll_ = generate_ && in.creaseAngle >= float(std::numbers::pi);
        defaultTex_ = tex_.mode == Bind::None && in.defaultTexCoords;
    }

    Mesh build()
    {
        Mesh mesh;
        mesh.ccw = in_.ccw;
        mesh.solid = in_.solid;
        if (points_ == 0) return mesh; // no Coordinate: nothing to draw, nothing wrong
        if (in_.coordIndex.size() >= kNone) {
            warn_.general("coordIndex too large");
            return mesh;
        }
        scanFaces();
        if (faces_.empty()) return mesh;
        computeUsedBounds();
        if (generate_ && !flat_) smoothNormals();
        emit(mesh);
        return mesh;
    }

private:
    V3 point(std::int32_t i) const { return detail::load3(&in_.coords[3 * std::size_t(i)]); }

    bool validate(const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) {
            if (std::uint32_t(ci[c]) >= points_) {
                warn_.at(f.number, "coordIndex " + std::to_string(ci[c]) + " out of range (" +
                                       std::to_string(points_) + " points)");
                return false;
            }
        }
        return checkBinding(f, color_, "colour") && checkBinding(f, normal_, "normal") &&
               checkBinding(f, tex_, "texture coordinate");
    }

    bool checkBinding(const Face &f, const Binding &b, const char *what)
    {
        if (b.mode == Bind::None) return true;
        const std::uint32_t last = b.perFace() ? f.begin + 1 : f.begin + f.count;
        for (std::uint32_t c = f.begin; c < last; ++c) {
            if (b.at(in_.coordIndex[c], c, f.number) == kNone) {
                warn_.at(f.number, std::string("no ") + what + " for " +
                                       (b.perFace() ? "the face" : "corner " + std::to_string(c - f.begin)) +
                                       " (" + std::to_string(b.values) + " given)");
                return false;
            }
        }
        return true;
    }

    void scanFaces()
    {
        const std::int32_t *ci = in_.coordIndex.data();
        const std::uint32_t m = std::uint32_t(in_.coordIndex.size());
        faces_.reserve(m / 4 + 1);
        faceN_.reserve(m / 4 + 1);
        tris_.reserve(m / 4 * 3 + 3);
        used_.assign(points_, 0);
        std::uint32_t number = 0;
        for (std::uint32_t i = 0; i < m;) {
            const std::uint32_t begin = i;
            while (i < m && ci[i] != -1) ++i;
            const std::uint32_t end = i;
            if (i < m) ++i;
            if (end == begin) continue; // "-1 -1" is no face
            const Face f{begin, end - begin, number++};
            if (!validate(f)) continue;
            addFace(f);
        }
    }

    void addFace(const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        V3 n;
        if (f.count == 3) {
            const V3 a = point(ci[f.begin]);
            n = detail::cross(point(ci[f.begin + 1]) - a, point(ci[f.begin + 2]) - a);
        } else {
            // Newell's method: robust normal for non-planar and concave polygons.
            V3 prev = point(ci[f.begin + f.count - 1]);
            for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) {
                const V3 p = point(ci[c]);
                n.x += (prev.y - p.y) * (prev.z + p.z);
                n.y += (prev.z - p.z) * (prev.x + p.x);
                n.z += (prev.x - p.x) * (prev.y + p.y);
                prev = p;
            }
        }
        const double len2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
        if (!(len2 > 0) || !std::isfinite(len2)) return; // zero area, collinear, NaN
        if (f.count == 3) {
            tris_.push_back(f.begin);
            tris_.push_back(f.begin + 1);
            tris_.push_back(f.begin + 2);
        } else {
            const std::size_t before = tris_.size();
            fanOrClip(f);
            if (tris_.size() == before) return;
        }
        faces_.push_back(f);
        faceN_.push_back(n);
        for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) used_[ci[c]] = 1;
    }

    // Fans convex polygons (trusted when the node says convex), ear-clips the rest.
    void fanOrClip(const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        bool fan = in_.convex;
        if (!fan) {
            scratchXyz_.resize(3 * std::size_t(f.count));
            for (std::uint32_t k = 0; k < f.count; ++k) {
                const float *p = &in_.coords[3 * std::size_t(ci[f.begin + k])];
                std::copy(p, p + 3, &scratchXyz_[3 * std::size_t(k)]);
            }
            if (!projectToNewellPlane(scratchXyz_, scratch_)) return;
            fan = isConvexPolygon2D(scratch_.xy);
            if (!fan) {
                local_.clear();
                triangulatePolygon2D(scratch_.xy, local_, scratch_);
                for (std::uint32_t l : local_) tris_.push_back(f.begin + l);
                return;
            }
        }
        for (std::uint32_t k = 1; k + 1 < f.count; ++k) {
            const std::uint32_t a = f.begin, b = f.begin + k, c = f.begin + k + 1;
            if (ci[a] == ci[b] || ci[b] == ci[c] || ci[a] == ci[c]) continue;
            tris_.push_back(a);
            tris_.push_back(b);
            tris_.push_back(c);
        }
    }

    void computeUsedBounds()
    {
        const float *p = in_.coords.data();
        usedCount_ = 0;
        for (std::uint32_t v = 0; v < points_; ++v) {
            if (!used_[v]) continue;
            ++usedCount_;
            bounds_.extend(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
        }
        if (!defaultTex_) return;
        // §6.23: S along the largest box dimension, T along the second, both
        // scaled by the S size; ties prefer X, then Y, then Z.
        float size[3];
        for (int a = 0; a < 3; ++a) size[a] = bounds_.max[a] - bounds_.min[a];
        int axes[3] = {0, 1, 2};
        std::stable_sort(axes, axes + 3, [&](int a, int b) { return size[a] > size[b]; });
        sAxis_ = axes[0];
        tAxis_ = axes[1];
        texScale_ = size[sAxis_] > 0 ? 1.0f / size[sAxis_] : 0.0f;
    }

    std::uint32_t canon(std::int32_t v) const { return canon_.empty() ? std::uint32_t(v) : canon_[v]; }

    // Canonical id per used point: the first point at (nearly) the same position,
    // so that faces meeting at duplicated points still smooth together. Positions
    // are snapped to a grid a millionth of the extent wide. A bitmap of cell
    // hashes picks out the few points that may have a twin, so that only those
    // go through the exact table; canon_ stays empty when no point has one.
    void weldPositions()
    {
        const float *p = in_.coords.data();
        float extent = 0;
        for (int a = 0; a < 3; ++a) extent = std::max(extent, bounds_.max[a] - bounds_.min[a]);
        const float inv = extent > 0 && std::isfinite(extent) ? float(1 << 20) / extent : 0.0f;
        const float o[3] = {bounds_.min[0], bounds_.min[1], bounds_.min[2]};
        auto cell = [&](std::uint32_t v, int a) { return std::uint32_t((p[3 * v + a] - o[a]) * inv + 0.5f); };
        auto hash = [&](std::uint32_t v) {
            std::uint64_t h = cell(v, 0) * 0x9E3779B97F4A7C15ull + cell(v, 1) * 0xC2B2AE3D27D4EB4Full +
                              cell(v, 2) * 0x165667B19E3779F9ull;
            h ^= h >> 33;
            h *= 0xFF51AFD7ED558CCDull;
            return h ^ (h >> 33);
        };
        // Two bits per bucket (seen once, seen twice), a few buckets per point:
        // small enough to stay in cache.
        std::size_t buckets = 1024;
        while (buckets < 4 * std::size_t(usedCount_)) buckets <<= 1;
        std::vector<std::uint64_t> counts(buckets / 32);
        for (std::uint32_t v = 0; v < points_; ++v) {
            if (!used_[v]) continue;
            const std::size_t b = hash(v) & (buckets - 1);
            std::uint64_t &word = counts[b >> 5];
            const int shift = int(b & 31) * 2;
            word |= (word >> shift & 1) ? std::uint64_t(2) << shift : std::uint64_t(1) << shift;
        }
        std::vector<std::uint32_t> candidates;
        for (std::uint32_t v = 0; v < points_; ++v) {
            if (!used_[v]) continue;
            const std::size_t b = hash(v) & (buckets - 1);
            if (counts[b >> 5] >> (int(b & 31) * 2 + 1) & 1) candidates.push_back(v);
        }
        if (candidates.empty()) return;
        std::size_t cap = 16;
        while (cap < 2 * candidates.size()) cap <<= 1;
        std::vector<std::uint32_t> table(cap, kNone);
        bool any = false;
        std::vector<std::uint32_t> canon(points_);
        for (std::uint32_t v = 0; v < points_; ++v) canon[v] = v;
        for (std::uint32_t v : candidates) {
            for (std::size_t s = hash(v) & (cap - 1);; s = (s + 1) & (cap - 1)) {
                const std::uint32_t w = table[s];
                if (w == kNone) { table[s] = v; break; }
                if (cell(w, 0) == cell(v, 0) && cell(w, 1) == cell(v, 1) && cell(w, 2) == cell(v, 2)) {
                    canon[v] = w;
                    any = true;
                    break;
                }
            }
        }
        if (any) canon_ = std::move(canon);
    }

    // Creased smooth normals in linear time: sum face normals (area weighted) per
    // position; a position whose faces all lie within half the crease angle of
    // that sum is smooth for every pair of faces, anything else gets the exact
    // per-face treatment.
    void smoothNormals()
    {
        if (in_.weldCoincidentPoints) weldPositions();
        const std::int32_t *ci = in_.coordIndex.data();
        sum_.assign(points_, V3{});
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const V3 n = faceN_[f];
            for (std::uint32_t c = faces_[f].begin; c < faces_[f].begin + faces_[f].count; ++c) sum_[canon(ci[c])] += n;
        }
        std::vector<std::uint8_t> complex(points_, 0);
        bool anyComplex = false;
        for (std::uint32_t g = 0; g < points_; ++g) {
            const float len = detail::length(sum_[g]);
            if (len > 0 && std::isfinite(len)) sum_[g] = sum_[g] * (1.0f / len);
            else if (used_[g]) complex[g] = 1, anyComplex = true;
        }
        const float cosHalf = std::cos(in_.creaseAngle * 0.5f);
        for (std::size_t f = 0; f < faces_.size() && !smoothAll_; ++f) {
            const V3 n = faceN_[f];
            const float limit = cosHalf * detail::length(n);
            for (std::uint32_t c = faces_[f].begin; c < faces_[f].begin + faces_[f].count; ++c) {
                const std::uint32_t g = canon(ci[c]);
                if (!complex[g] && detail::dot(n, sum_[g]) < limit) complex[g] = 1, anyComplex = true;
            }
        }
        if (!anyComplex) return;
        std::size_t complexCorners = 0;
        // Corner lists (CSR) for the complex positions only.
        std::vector<std::uint32_t> start(std::size_t(points_) + 1, 0);
        for (std::size_t f = 0; f < faces_.size(); ++f)
            for (std::uint32_t c = faces_[f].begin; c < faces_[f].begin + faces_[f].count; ++c) {
                const std::uint32_t g = canon(ci[c]);
                if (complex[g]) { ++start[g + 1]; ++complexCorners; }
            }
        if (complexCorners == 0) return;
        for (std::uint32_t g = 0; g < points_; ++g) start[g + 1] += start[g];
        struct Entry { std::uint32_t corner; V3 n, u; };
        std::vector<Entry> entries(complexCorners);
        std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const V3 n = faceN_[f], u = detail::normalizedOr(n, n);
            for (std::uint32_t c = faces_[f].begin; c < faces_[f].begin + faces_[f].count; ++c) {
                const std::uint32_t g = canon(ci[c]);
                if (complex[g]) entries[fill[g]++] = {c, n, u};
            }
        }
        cornerNormal_.assign(in_.coordIndex.size(), 0);
        const float cosCrease = std::cos(in_.creaseAngle);
        std::vector<std::uint64_t> masks;
        std::vector<std::uint32_t> keys;
        std::vector<V3> seeds;
        for (std::uint32_t g = 0; g < points_; ++g) {
            if (start[g] == start[g + 1]) continue;
            const Entry *e = &entries[start[g]];
            const std::size_t k = start[g + 1] - start[g];
            if (k <= 64) {
                // Exact rule: each face averages with the faces within the crease
                // angle of it; equal sets share one normal.
                masks.assign(k, 0);
                keys.assign(k, 0);
                for (std::size_t i = 0; i < k; ++i)
                    for (std::size_t j = 0; j < k; ++j)
                        if (i == j || detail::dot(e[i].u, e[j].u) > cosCrease) masks[i] |= std::uint64_t(1) << j;
                for (std::size_t i = 0; i < k; ++i) {
                    std::size_t same = 0;
                    while (same < i && masks[same] != masks[i]) ++same;
                    if (same < i) keys[i] = keys[same];
                    else {
                        V3 s;
                        for (std::size_t j = 0; j < k; ++j)
                            if (masks[i] >> j & 1) s += e[j].n;
                        extraNormals_.push_back(detail::normalizedOr(s, e[i].u));
                        keys[i] = std::uint32_t(extraNormals_.size());
                    }
                    cornerNormal_[e[i].corner] = keys[i];
                }
            } else {
                // Very high valence (fans): cluster greedily around seed normals.
                seeds.clear();
                const std::size_t firstExtra = extraNormals_.size();
                for (std::size_t i = 0; i < k; ++i) {
                    std::size_t s = 0;
                    while (s < seeds.size() && !(detail::dot(e[i].u, seeds[s]) > cosCrease)) ++s;
                    if (s == seeds.size()) { seeds.push_back(e[i].u); extraNormals_.push_back(V3{}); }
                    extraNormals_[firstExtra + s] += e[i].n;
                    cornerNormal_[e[i].corner] = std::uint32_t(firstExtra + s + 1);
                }
                for (std::size_t s = 0; s < seeds.size(); ++s)
                    extraNormals_[firstExtra + s] = detail::normalizedOr(extraNormals_[firstExtra + s], seeds[s]);
            }
        }
    }

    // Normal key of a corner: corners of one point with equal keys can share a vertex.
    std::uint32_t normalKey(std::uint32_t c, std::uint32_t faceIdx) const
    {
        if (!generate_) return normal_.at(in_.coordIndex[c], c, faces_[faceIdx].number);
        if (flat_) return faceIdx;
        return cornerNormal_.empty() ? 0 : cornerNormal_[c];
    }

    V3 normalValue(std::int32_t coord, std::uint32_t key) const
    {
        V3 n;
        if (!generate_) {
            n = detail::load3(&in_.normals[3 * std::size_t(key)]);
            return detail::normalizedOr(n, n);
        }
        if (flat_) n = detail::normalizedOr(faceN_[key], V3{0, 0, 1});
        else if (key == 0) n = sum_[canon(coord)];
        else n = extraNormals_[key - 1];
        return in_.ccw ? n : -n;
    }

    void emitVertex(Mesh &mesh, std::int32_t coord, std::uint32_t nKey, std::uint32_t cKey, std::uint32_t tKey)
    {
        const float *p = &in_.coords[3 * std::size_t(coord)];
        mesh.positions.push_back(p[0]);
        mesh.positions.push_back(p[1]);
        mesh.positions.push_back(p[2]);
        const V3 n = normalValue(coord, nKey);
        mesh.normals.push_back(n.x);
        mesh.normals.push_back(n.y);
        mesh.normals.push_back(n.z);
        if (color_.mode != Bind::None) {
            const float *c = &in_.colors[3 * std::size_t(cKey)];
            mesh.colors.insert(mesh.colors.end(), c, c + 3);
        }
        if (tex_.mode != Bind::None) {
            const float *t = &in_.texCoords[2 * std::size_t(tKey)];
            mesh.texCoords.insert(mesh.texCoords.end(), t, t + 2);
        } else if (defaultTex_) {
            mesh.texCoords.push_back((p[sAxis_] - bounds_.min[sAxis_]) * texScale_);
            mesh.texCoords.push_back((p[tAxis_] - bounds_.min[tAxis_]) * texScale_);
        }
    }

    void reserve(Mesh &mesh, std::size_t vertices)
    {
        mesh.positions.reserve(3 * vertices);
        mesh.normals.reserve(3 * vertices);
        if (color_.mode != Bind::None) mesh.colors.reserve(3 * vertices);
        if (tex_.mode != Bind::None || defaultTex_) mesh.texCoords.reserve(2 * vertices);
    }

    void emit(Mesh &mesh)
    {
        mesh.bounds = bounds_;
        const std::int32_t *ci = in_.coordIndex.data();
        const bool byPoint = normal_.mode != Bind::PerCorner && !normal_.perFace() && !flat_ &&
                             cornerNormal_.empty() && color_.mode != Bind::PerCorner && !color_.perFace() &&
                             tex_.mode != Bind::PerCorner;
        // Triangles hold corners until here; turn them into vertex indices in place.
        mesh.indices = std::move(tris_);
        std::uint32_t *idx = mesh.indices.data();
        const std::size_t nIdx = mesh.indices.size();
        if (byPoint && usedCount_ == points_) {
            // Every attribute follows the point and every point is used.
            emitPoints(mesh);
            for (std::size_t t = 0; t < nIdx; ++t) idx[t] = std::uint32_t(ci[idx[t]]);
            return;
        }
        if (byPoint) {
            std::vector<std::uint32_t> remap(points_, kNone);
            reserve(mesh, usedCount_);
            std::uint32_t next = 0;
            for (std::uint32_t v = 0; v < points_; ++v) {
                if (!used_[v]) continue;
                remap[v] = next++;
                emitVertex(mesh, std::int32_t(v), generate_ ? 0 : v, v, v);
            }
            for (std::size_t t = 0; t < nIdx; ++t) idx[t] = remap[ci[idx[t]]];
            return;
        }
        if (flat_) {
            // Faceted: no two faces share a vertex, so every corner is one.
            std::vector<std::uint32_t> cornerVertex(in_.coordIndex.size(), kNone);
            std::size_t corners = 0;
            for (const Face &face : faces_) corners += face.count;
            reserve(mesh, corners);
            std::uint32_t next = 0;
            for (std::uint32_t f = 0; f < faces_.size(); ++f) {
                const Face &face = faces_[f];
                for (std::uint32_t c = face.begin; c < face.begin + face.count; ++c) {
                    const std::int32_t coord = ci[c];
                    emitVertex(mesh, coord, f, color_.mode == Bind::None ? 0 : color_.at(coord, c, face.number),
                               tex_.mode == Bind::None ? 0 : tex_.at(coord, c, face.number));
                    cornerVertex[c] = next++;
                }
            }
            for (std::size_t t = 0; t < nIdx; ++t) idx[t] = cornerVertex[idx[t]];
            return;
        }
        // Vertices per (point, normal, colour, texcoord) key; each point keeps a short
        // chain of its vertices. Chains are searched only a few links deep so that
        // huge fans stay linear (at worst some vertices are duplicated).
        struct Vertex { std::int32_t coord; std::uint32_t n, c, t, next; };
        std::vector<Vertex> verts;
        verts.reserve(usedCount_ + usedCount_ / 2);
        std::vector<std::uint32_t> head(points_, kNone);
        std::vector<std::uint32_t> cornerVertex(in_.coordIndex.size(), kNone);
        for (std::uint32_t f = 0; f < faces_.size(); ++f) {
            const Face &face = faces_[f];
            for (std::uint32_t c = face.begin; c < face.begin + face.count; ++c) {
                const std::int32_t coord = ci[c];
                const std::uint32_t nk = normalKey(c, f);
                const std::uint32_t ck = color_.mode == Bind::None ? 0 : color_.at(coord, c, face.number);
                const std::uint32_t tk = tex_.mode == Bind::None ? 0 : tex_.at(coord, c, face.number);
                std::uint32_t found = kNone;
                int depth = 0;
                for (std::uint32_t v = head[coord]; v != kNone && depth < 8; v = verts[v].next, ++depth)
                    if (verts[v].n == nk && verts[v].c == ck && verts[v].t == tk) { found = v; break; }
                if (found == kNone) {
                    found = std::uint32_t(verts.size());
                    verts.push_back({coord, nk, ck, tk, head[coord]});
                    head[coord] = found;
                }
                cornerVertex[c] = found;
            }
        }
        head.clear();
        head.shrink_to_fit();
        reserve(mesh, verts.size());
        for (const Vertex &v : verts) emitVertex(mesh, v.coord, v.n, v.c, v.t);
        for (std::size_t t = 0; t < nIdx; ++t) idx[t] = cornerVertex[idx[t]];
    }

    // One vertex per point, attributes straight from the arrays.
    void emitPoints(Mesh &mesh)
    {
        const std::size_t n = points_;
        mesh.positions.assign(in_.coords.begin(), in_.coords.begin() + 3 * n);
        mesh.normals.resize(3 * n);
        float *out = mesh.normals.data();
        for (std::size_t v = 0; v < n; ++v) {
            const V3 nv = normalValue(std::int32_t(v), generate_ ? 0 : std::uint32_t(v));
            out[3 * v] = nv.x;
            out[3 * v + 1] = nv.y;
            out[3 * v + 2] = nv.z;
        }
        if (color_.mode != Bind::None) mesh.colors.assign(in_.colors.begin(), in_.colors.begin() + 3 * n);
        if (tex_.mode != Bind::None) mesh.texCoords.assign(in_.texCoords.begin(), in_.texCoords.begin() + 2 * n);
        else if (defaultTex_) {
            mesh.texCoords.resize(2 * n);
            const float *p = in_.coords.data();
            for (std::size_t v = 0; v < n; ++v) {
                mesh.texCoords[2 * v] = (p[3 * v + sAxis_] - bounds_.min[sAxis_]) * texScale_;
                mesh.texCoords[2 * v + 1] = (p[3 * v + tAxis_] - bounds_.min[tAxis_]) * texScale_;
            }
        }
    }

    const FaceSetInput &in_;
    detail::WarningSink warn_;
    std::uint32_t points_;
    Binding color_, normal_, tex_;
    bool generate_ = false, flat_ = false, smoothAll_ = false, defaultTex_ = false;

    std::vector<Face> faces_;
    std::vector<V3> faceN_; // Newell normal: direction and twice the area
    std::vector<std::uint32_t> tris_; // corner triples
    std::vector<std::uint8_t> used_;
    std::uint32_t usedCount_ = 0;
    Bounds bounds_;
    int sAxis_ = 0, tAxis_ = 1;
    float texScale_ = 0;

    std::vector<std::uint32_t> canon_; // empty: every point is its own
    std::vector<V3> sum_;              // unit smooth normal per canonical point
    std::vector<std::uint32_t> cornerNormal_; // 0: the point's smooth normal, else extraNormals_[k-1]
    std::vector<V3> extraNormals_;

    std::vector<float> scratchXyz_;
    std::vector<std::uint32_t> local_;
    TriangulationScratch scratch_;
};

} // namespace

Mesh buildIndexedFaceSet(const FaceSetInput &in, std::vector<std::string> &warnings)
{
    return FaceSetBuilder(in, warnings).build();
}

} // namespace vistaro::geometry
