#include "geometry/detail/FaceSet.h"

#include "geometry/detail/Triangulate.h"
#include "geometry/detail/Bytes.h"
#include "geometry/detail/Parallel.h"
#include "math/Vec.h"
#include "geometry/detail/Warnings.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <new>
#include <type_traits>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vistaro::geometry {
namespace {

using math::Vec3;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;
// Ear clipping grows faster than linearly; beyond this a concave face is fanned.
constexpr std::uint32_t kMaxClippedCorners = 100000;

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

// Faces are scanned in contiguous runs of coordIndex (one per worker); every
// later pass walks the runs, so big meshes use several cores and small ones one.
struct Chunk {
    std::uint32_t begin = 0, end = 0;  // range of coordIndex, starting at a face
    std::uint32_t firstNumber = 0;     // face number of its first face
    std::vector<Face> faces;
    std::vector<Vec3> faceN;             // Newell normal: direction and twice the area
    // Corner triples, in tris_ from triBase (room for triLimit), moved down to triOffset
    // once every run is scanned.
    std::size_t triBase = 0, triEnd = 0, triLimit = 0;
    std::uint32_t faceCount = 0;
    std::vector<std::pair<std::uint32_t, std::string>> warnings;
    std::uint32_t minCoord = kNone, maxCoord = 0;
    bool nonPlanar = false;            // a polygon bends out of its plane (facet normals asked)
    std::size_t triOffset = 0, corners = 0, vertexOffset = 0;
    std::size_t counted = 0;           // triangles, when only counting
    std::vector<float> xyz;
    std::vector<std::uint32_t> local;
    TriangulationScratch scratch;
};

class FaceSetBuilder {
public:
    FaceSetBuilder(const FaceSetInput &in, vrml::DiagnosticSink &warnings)
        : in_(in), warn_(warnings, in.nodeName, "face"), points_(std::uint32_t(std::min<std::size_t>(in.coords.size() / 3, std::numeric_limits<std::int32_t>::max())))
    {
        color_ = Binding::make(in.colors.size() / in.colorComponents, in.colorIndex, in.colorPerVertex, in.coordIndex);
        normal_ = Binding::make(in.normals.size() / 3, in.normalIndex, in.normalPerVertex, in.coordIndex);
        tex_ = Binding::make(in.texCoords.size() / 2, in.texCoordIndex, true, in.coordIndex);
        generate_ = normal_.mode == Bind::None;
        flat_ = generate_ && !(in.creaseAngle > 0);
        smoothAll_ = generate_ && in.creaseAngle >= float(std::numbers::pi);
        facet_ = flat_ && in.facetNormals;
        defaultTex_ = tex_.mode == Bind::None && in.defaultTexCoords;
        lean_ = facet_ && attributesFollowPoints();
        if (in.countTriangles) {
            // Counting keeps no face: only what decides which faces draw and how they split.
            count_ = lean_ = true;
            facet_ = defaultTex_ = false;
        }
    }

    Mesh build()
    {
        Mesh mesh;
        mesh.ccw = in_.ccw;
        mesh.colorComponents = in_.colorComponents;
        mesh.solid = in_.solid;
        if (points_ == 0) return mesh; // no Coordinate: nothing to draw, nothing wrong
        if (in_.coordIndex.size() >= kMaxFaceSetCorners) {
            warn_.general("coordIndex too large");
            return mesh;
        }
        scanFaces(true);
        facet_ = facet_ && std::none_of(chunks_.begin(), chunks_.end(), [](const Chunk &c) { return c.nonPlanar; });
        if (lean_ && !facet_ && !count_) {
            // A bent polygon: every corner gets its face's normal after all, so the faces are needed.
            lean_ = false;
            chunks_.clear();
            scanFaces(false);
        }
        std::size_t triangles = 0, counted = 0;
        for (Chunk &c : chunks_) {
            // Runs are in order and each keeps at most its room: moving down never overlaps a later one.
            c.triOffset = triangles;
            const std::size_t n = c.triEnd - c.triBase;
            if (n > 0 && c.triOffset != c.triBase)
                std::memmove(tris_.data() + c.triOffset, tris_.data() + c.triBase, n * sizeof(std::uint32_t));
            c.triEnd = c.triOffset + n;
            c.triBase = c.triOffset;
            triangles += n;
            counted += c.counted;
        }
        tris_.resize(triangles);
        if (count_) {
            *in_.countTriangles = counted;
            if (counted > 0) computeUsedBounds();
            mesh.bounds = bounds_;
            return mesh;
        }
        if (triangles == 0) return mesh;
        computeUsedBounds();
        if (generate_ && !flat_) smoothNormals();
        emit(mesh, triangles);
        return mesh;
    }

private:
    Vec3 point(std::int32_t i) const { return math::load3(&in_.coords[3 * std::size_t(i)]); }

    template <class F> void eachChunk(F &&fn)
    {
        detail::runWorkers(unsigned(chunks_.size()), [&](unsigned w) { fn(chunks_[w]); });
    }

    // fn(corner, face normal) for every corner of the kept faces, a run per worker.
    template <class F> void eachCorner(F &&fn)
    {
        eachChunk([&](Chunk &ch) {
            for (std::size_t f = 0; f < ch.faces.size(); ++f)
                for (std::uint32_t c = ch.faces[f].begin; c < ch.faces[f].begin + ch.faces[f].count; ++c)
                    fn(c, ch.faceN[f]);
        });
    }

    // Colours and texture coordinates (when there are any) are chosen by the point alone.
    bool attributesFollowPoints() const
    {
        return color_.mode != Bind::PerCorner && !color_.perFace() && tex_.mode != Bind::PerCorner;
    }

    // Splits coordIndex at face starts and numbers the faces of each run.
    void planChunks()
    {
        const std::int32_t *ci = in_.coordIndex.data();
        const std::uint32_t m = std::uint32_t(in_.coordIndex.size());
        // A few runs per worker, handed out in turn.
        const unsigned byWorkers = detail::workerCount(m, 1u << 16);
        const unsigned workers = byWorkers <= 1 ? 1 : std::min(byWorkers * detail::kRangesPerWorker, m >> 16);
        chunks_.resize(workers);
        std::uint32_t prev = 0;
        for (unsigned w = 0; w < workers; ++w) {
            std::uint32_t b = w == 0 ? 0 : std::max(prev, std::uint32_t(std::uint64_t(m) * w / workers));
            while (b > 0 && b < m && ci[b - 1] != -1) ++b;
            chunks_[w].begin = b;
            if (w > 0) chunks_[w - 1].end = b;
            prev = b;
        }
        chunks_.back().end = m;
        // Faces, and room for their triangles: an n-gon gives at most n - 2, fanned or clipped.
        detail::runWorkers(workers, [&](unsigned w) {
            std::uint32_t n = 0;
            std::size_t room = 0;
            for (std::uint32_t i = chunks_[w].begin; i < chunks_[w].end;) {
                const std::uint32_t begin = i;
                while (i < chunks_[w].end && ci[i] != -1) ++i;
                if (i > begin) ++n;
                if (i - begin >= 3) room += 3 * std::size_t(i - begin - 2);
                if (i < chunks_[w].end) ++i;
            }
            chunks_[w].faceCount = n;
            chunks_[w].triLimit = room;
        });
        std::uint32_t number = 0;
        std::size_t room = 0;
        for (unsigned w = 0; w < workers; ++w) {
            chunks_[w].firstNumber = number;
            number += chunks_[w].faceCount;
            chunks_[w].triBase = chunks_[w].triEnd = room;
            room += chunks_[w].triLimit;
        }
        if (!count_) detail::resizeForFill(tris_, room);
    }

    // Keeps a triangle of corners; within the room planned for the run.
    void putTriangle(Chunk &ch, std::uint32_t a, std::uint32_t b, std::uint32_t c)
    {
        if (count_) {
            ++ch.counted;
            return;
        }
        if (ch.triEnd + 3 > ch.triBase + ch.triLimit) return;
        std::uint32_t *t = tris_.data() + ch.triEnd;
        t[0] = a, t[1] = b, t[2] = c;
        ch.triEnd += 3;
    }

    bool validate(Chunk &ch, const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) {
            if (std::uint32_t(ci[c]) >= points_) {
                ch.warnings.emplace_back(f.number, "coordIndex " + std::to_string(ci[c]) + " out of range (" +
                                                       std::to_string(points_) + " points)");
                return false;
            }
        }
        return (color_.mode == Bind::None || checkBinding(ch, f, color_, "colour")) &&
               (normal_.mode == Bind::None || checkBinding(ch, f, normal_, "normal")) &&
               (tex_.mode == Bind::None || checkBinding(ch, f, tex_, "texture coordinate"));
    }

    bool checkBinding(Chunk &ch, const Face &f, const Binding &b, const char *what)
    {
        if (b.mode == Bind::None) return true;
        const std::uint32_t last = b.perFace() ? f.begin + 1 : f.begin + f.count;
        for (std::uint32_t c = f.begin; c < last; ++c) {
            if (b.at(in_.coordIndex[c], c, f.number) == kNone) {
                ch.warnings.emplace_back(f.number, std::string("no ") + what + " for " +
                                                       (b.perFace() ? "the face" : "corner " + std::to_string(c - f.begin)) +
                                                       " (" + std::to_string(b.values) + " given)");
                return false;
            }
        }
        return true;
    }

    // `report`: pass the warnings on (false when scanning again).
    void scanFaces(bool report)
    {
        used_.assign(points_, 0);
        planChunks();
        const std::int32_t *ci = in_.coordIndex.data();
        eachChunk([&](Chunk &ch) {
            const std::uint32_t span = ch.end - ch.begin;
            (void)span;
            if (!lean_) {
                ch.faces.reserve(ch.faceCount);
                ch.faceN.reserve(ch.faceCount);
            }
            std::uint32_t number = ch.firstNumber;
            for (std::uint32_t i = ch.begin; i < ch.end;) {
                const std::uint32_t begin = i;
                while (i < ch.end && ci[i] != -1) ++i;
                const std::uint32_t end = i;
                if (i < ch.end) ++i;
                if (end == begin) continue; // "-1 -1" is no face
                const Face f{begin, end - begin, number++};
                if (validate(ch, f)) addFace(ch, f);
            }
        });
        for (Chunk &ch : chunks_) {
            if (report)
                for (auto &[number, message] : ch.warnings) warn_.at(number, message);
            ch.warnings.clear();
        }
    }

    void addFace(Chunk &ch, const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        Vec3 n;
        if (f.count == 3) {
            const Vec3 a = point(ci[f.begin]);
            n = math::cross(point(ci[f.begin + 1]) - a, point(ci[f.begin + 2]) - a);
        } else {
            // Newell's method: robust normal for non-planar and concave polygons.
            Vec3 prev = point(ci[f.begin + f.count - 1]);
            for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) {
                const Vec3 p = point(ci[c]);
                n.x += (prev.y - p.y) * (prev.z + p.z);
                n.y += (prev.z - p.z) * (prev.x + p.x);
                n.z += (prev.x - p.x) * (prev.y + p.y);
                prev = p;
            }
        }
        const double len2 = double(n.x) * n.x + double(n.y) * n.y + double(n.z) * n.z;
        if (!(len2 > 0) || !std::isfinite(len2)) return; // zero area, collinear, NaN
        if (facet_ && f.count > 3 && !ch.nonPlanar && !planar(f, n)) ch.nonPlanar = true;
        if (f.count == 3) {
            putTriangle(ch, f.begin, f.begin + 1, f.begin + 2);
        } else {
            const std::size_t before = ch.triEnd + ch.counted;
            fanOrClip(ch, f);
            if (ch.triEnd + ch.counted == before) return;
        }
        if (!lean_) {
            ch.faces.push_back(f);
            ch.faceN.push_back(n);
        }
        ch.corners += f.count;
        for (std::uint32_t c = f.begin; c < f.begin + f.count; ++c) {
            const std::uint32_t v = std::uint32_t(ci[c]);
            std::atomic_ref<std::uint8_t>(used_[v]).store(1, std::memory_order_relaxed);
            ch.minCoord = std::min(ch.minCoord, v);
            ch.maxCoord = std::max(ch.maxCoord, v);
        }
    }

    // Every corner within a thousandth of its distance from the first corner of the
    // face's plane: each triangle's own normal is then the face's, to within 0.1 degree.
    bool planar(const Face &f, Vec3 n) const
    {
        const std::int32_t *ci = in_.coordIndex.data();
        const Vec3 a = point(ci[f.begin]);
        const double nn = math::dot(n, n) * 1e-6;
        for (std::uint32_t c = f.begin + 1; c < f.begin + f.count; ++c) {
            const Vec3 d = point(ci[c]) - a;
            const double h = math::dot(d, n);
            if (h * h > nn * math::dot(d, d)) return false;
        }
        return true;
    }

    // Fans convex polygons (trusted when the node says convex), ear-clips the rest.
    void fanOrClip(Chunk &ch, const Face &f)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        bool fan = in_.convex;
        if (!fan && f.count > kMaxClippedCorners) {
            ch.warnings.emplace_back(f.number, std::to_string(f.count) + "-point polygon too big to triangulate exactly; filled as a fan");
            fan = true;
        }
        if (!fan) {
            ch.xyz.resize(3 * std::size_t(f.count));
            for (std::uint32_t k = 0; k < f.count; ++k) {
                const float *p = &in_.coords[3 * std::size_t(ci[f.begin + k])];
                std::copy(p, p + 3, &ch.xyz[3 * std::size_t(k)]);
            }
            if (!projectToNewellPlane(ch.xyz, ch.scratch)) return;
            fan = isConvexPolygon2D(ch.scratch.xy);
            if (!fan) {
                ch.local.clear();
                triangulatePolygon2D(ch.scratch.xy, ch.local, ch.scratch);
                for (std::size_t l = 0; l + 2 < ch.local.size(); l += 3)
                    putTriangle(ch, f.begin + ch.local[l], f.begin + ch.local[l + 1], f.begin + ch.local[l + 2]);
                return;
            }
        }
        for (std::uint32_t k = 1; k + 1 < f.count; ++k) {
            const std::uint32_t a = f.begin, b = f.begin + k, c = f.begin + k + 1;
            if (ci[a] == ci[b] || ci[b] == ci[c] || ci[a] == ci[c]) continue;
            putTriangle(ch, a, b, c);
        }
    }

    void computeUsedBounds()
    {
        const float *p = in_.coords.data();
        const unsigned workers = detail::workerCount(points_, 1u << 17);
        std::vector<Bounds> part(workers);
        std::vector<std::uint32_t> count(workers, 0);
        detail::runWorkers(workers, [&](unsigned w) {
            // Kept local: neighbouring workers' slots share a cache line.
            Bounds b;
            std::uint32_t n = 0;
            for (std::uint32_t v = std::uint32_t(std::uint64_t(points_) * w / workers),
                               e = std::uint32_t(std::uint64_t(points_) * (w + 1) / workers);
                 v < e; ++v) {
                if (!used_[v]) continue;
                ++n;
                b.extend(p[3 * v], p[3 * v + 1], p[3 * v + 2]);
            }
            part[w] = b;
            count[w] = n;
        });
        usedCount_ = 0;
        for (unsigned w = 0; w < workers; ++w) {
            usedCount_ += count[w];
            bounds_.extend(part[w]);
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
    // are snapped to a grid a millionth of the extent wide and hashed. Each worker
    // owns a slice of the hash space: a small bitmap there picks out the points
    // that may have a twin, and only those go through an exact table. canon_
    // stays empty when no point has a twin.
    void weldPositions()
    {
        const float *p = in_.coords.data();
        float extent = 0;
        for (int a = 0; a < 3; ++a) extent = std::max(extent, bounds_.max[a] - bounds_.min[a]);
        const float inv = extent > 0 && std::isfinite(extent) ? float(1 << 20) / extent : 0.0f;
        const float o[3] = {bounds_.min[0], bounds_.min[1], bounds_.min[2]};
        auto cell = [&](std::uint32_t v, int a) { return std::uint32_t((p[3 * v + a] - o[a]) * inv + 0.5f); };
        const unsigned workers = detail::workerCount(points_, 1u << 17);
        // Slices small enough for their bitmap to stay in cache, dealt to the workers.
        const unsigned slices = std::max<unsigned>(workers, unsigned(usedCount_ >> 16) + 1);
        auto slice = [&](std::uint32_t h) { return unsigned((std::uint64_t(h) * slices) >> 32); };
        // Hash the used points of each range into per-slice lists (index order kept).
        struct Hashed { std::uint32_t v, h; };
        std::vector<std::vector<std::vector<Hashed>>> lists(workers, std::vector<std::vector<Hashed>>(slices));
        detail::runWorkers(workers, [&](unsigned r) {
            const std::uint32_t a = std::uint32_t(std::uint64_t(points_) * r / workers);
            const std::uint32_t b = std::uint32_t(std::uint64_t(points_) * (r + 1) / workers);
            for (auto &l : lists[r]) l.reserve((b - a) / slices + 16);
            for (std::uint32_t v = a; v < b; ++v) {
                if (!used_[v]) continue;
                std::uint64_t h = cell(v, 0) * 0x9E3779B97F4A7C15ull + cell(v, 1) * 0xC2B2AE3D27D4EB4Full +
                                  cell(v, 2) * 0x165667B19E3779F9ull;
                h ^= h >> 33;
                h *= 0xFF51AFD7ED558CCDull;
                const std::uint32_t h32 = std::uint32_t(h >> 32);
                lists[r][slice(h32)].push_back({v, h32});
            }
        });
        std::size_t buckets = 1024;
        while (buckets * slices < 8 * std::size_t(usedCount_)) buckets <<= 1;
        std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> twins(slices);
        detail::runWorkers(workers, [&](unsigned w) {
            std::vector<std::uint64_t> bits;
            std::vector<Hashed> candidates;
            std::vector<std::uint32_t> table;
            for (unsigned sl = w; sl < slices; sl += workers) {
                // Two bits per bucket: seen once, seen again.
                bits.assign(buckets / 32, 0);
                for (unsigned r = 0; r < workers; ++r)
                    for (const Hashed &x : lists[r][sl]) {
                        const std::size_t b = x.h & (buckets - 1);
                        std::uint64_t &word = bits[b >> 5];
                        const int shift = int(b & 31) * 2;
                        word |= (word >> shift & 1) ? std::uint64_t(2) << shift : std::uint64_t(1) << shift;
                    }
                candidates.clear();
                for (unsigned r = 0; r < workers; ++r)
                    for (const Hashed &x : lists[r][sl]) {
                        const std::size_t b = x.h & (buckets - 1);
                        if (bits[b >> 5] >> (int(b & 31) * 2 + 1) & 1) candidates.push_back(x);
                    }
                std::size_t cap = 16;
                while (cap < 2 * candidates.size()) cap <<= 1;
                table.assign(cap, kNone); // index into candidates
                for (std::uint32_t i = 0; i < candidates.size(); ++i) {
                    const Hashed &x = candidates[i];
                    for (std::size_t s = (x.h * 0x85EBCA6Bu) & (cap - 1);; s = (s + 1) & (cap - 1)) {
                        if (table[s] == kNone) { table[s] = i; break; }
                        const Hashed &t = candidates[table[s]];
                        if (t.h == x.h && cell(t.v, 0) == cell(x.v, 0) && cell(t.v, 1) == cell(x.v, 1) &&
                            cell(t.v, 2) == cell(x.v, 2)) {
                            twins[sl].emplace_back(x.v, t.v);
                            break;
                        }
                    }
                }
            }
        });
        lists = {};
        std::size_t count = 0;
        for (const auto &t : twins) count += t.size();
        if (count == 0) return;
        detail::resizeForFill(canon_, points_);
        detail::parallelRanges(points_, 1u << 17, [&](std::size_t a, std::size_t b) {
            for (std::size_t k = a; k < b; ++k) canon_[k] = std::uint32_t(k);
        });
        for (const auto &list : twins)
            for (const auto &[v, t] : list) canon_[v] = t;
    }

    // Area-weighted sum of face normals per canonical point. Each run adds into a
    // window over the points it references and the windows are merged in run
    // order, so the result does not depend on thread timing.
    void accumulateNormals()
    {
        detail::resizeForFill(sum_, points_);
        const std::int32_t *ci = in_.coordIndex.data();
        const std::size_t fair = 4 * std::size_t(points_) / chunks_.size() + 4096;
        std::vector<std::vector<Vec3>> window(chunks_.size());
        std::vector<std::vector<std::pair<std::uint32_t, Vec3>>> outside(chunks_.size());
        std::vector<std::uint8_t> direct(chunks_.size(), 0);
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            const Chunk &ch = chunks_[k];
            direct[k] = chunks_.size() == 1 || ch.faces.empty() || std::size_t(ch.maxCoord - ch.minCoord) + 1 > fair;
        }
        detail::runWorkers(unsigned(chunks_.size()), [&](unsigned k) {
            if (direct[k]) return;
            const Chunk &ch = chunks_[k];
            std::vector<Vec3> &win = window[k];
            win.assign(std::size_t(ch.maxCoord - ch.minCoord) + 1, Vec3{});
            for (std::size_t f = 0; f < ch.faces.size(); ++f) {
                const Vec3 n = ch.faceN[f];
                for (std::uint32_t c = ch.faces[f].begin; c < ch.faces[f].begin + ch.faces[f].count; ++c) {
                    const std::uint32_t g = canon(ci[c]);
                    if (g >= ch.minCoord) win[g - ch.minCoord] += n;
                    else outside[k].emplace_back(g, n);
                }
            }
        });
        detail::parallelRanges(points_, 1u << 17, [&](std::size_t a, std::size_t b) {
            for (std::size_t k = 0; k < chunks_.size(); ++k) {
                if (direct[k]) continue;
                const std::size_t lo = std::max<std::size_t>(a, chunks_[k].minCoord);
                const std::size_t hi = std::min<std::size_t>(b, std::size_t(chunks_[k].maxCoord) + 1);
                for (std::size_t g = lo; g < hi; ++g) sum_[g] += window[k][g - chunks_[k].minCoord];
            }
        });
        for (std::size_t k = 0; k < chunks_.size(); ++k) {
            for (const auto &[g, n] : outside[k]) sum_[g] += n;
            if (!direct[k]) continue;
            const Chunk &ch = chunks_[k];
            for (std::size_t f = 0; f < ch.faces.size(); ++f)
                for (std::uint32_t c = ch.faces[f].begin; c < ch.faces[f].begin + ch.faces[f].count; ++c)
                    sum_[canon(ci[c])] += ch.faceN[f];
        }
    }

    // Creased smooth normals in linear time: sum face normals (area weighted) per
    // position; a position whose faces all lie within half the crease angle of
    // that sum is smooth for every pair of faces, anything else gets the exact
    // per-face treatment.
    void smoothNormals()
    {
        if (in_.weldCoincidentPoints) weldPositions();
        accumulateNormals();
        const std::int32_t *ci = in_.coordIndex.data();
        std::vector<std::uint8_t> complex(points_, 0);
        std::atomic<bool> anyComplex = false;
        detail::parallelRanges(points_, 1u << 17, [&](std::size_t a, std::size_t b) {
            for (std::size_t g = a; g < b; ++g) {
                const float len = math::length(sum_[g]);
                if (len > 0 && std::isfinite(len)) sum_[g] = sum_[g] * (1.0f / len);
                else if (used_[g]) complex[g] = 1, anyComplex = true;
            }
        });
        if (!smoothAll_) {
            const float cosHalf = std::cos(in_.creaseAngle * 0.5f);
            eachChunk([&](Chunk &ch) {
                bool any = false;
                for (std::size_t f = 0; f < ch.faces.size(); ++f) {
                    const Vec3 n = ch.faceN[f];
                    const float limit = cosHalf * math::length(n);
                    for (std::uint32_t c = ch.faces[f].begin; c < ch.faces[f].begin + ch.faces[f].count; ++c) {
                        const std::uint32_t g = canon(ci[c]);
                        if (math::dot(n, sum_[g]) < limit) {
                            std::atomic_ref<std::uint8_t>(complex[g]).store(1, std::memory_order_relaxed);
                            any = true;
                        }
                    }
                }
                if (any) anyComplex = true;
            });
        }
        if (anyComplex) creaseComplexPoints(complex);
    }

    // The exact crease rule (ISO/IEC 14772-1 §6.23) at the points that failed the quick
    // test: two faces meeting at the point along an edge are smooth-shaded across it when
    // the angle between their normals is less than the crease angle. The faces joined by
    // such edges share one normal, so the corners split only where a creased edge
    // separates them. Where a crease runs into a point without cutting its faces apart
    // (one creased edge in a closed fan), each of those faces averages with the ones
    // within the crease angle of it instead, which still shades that edge apart.
    // The corners of those points are grouped by point (a counting sort, each group
    // then put in corner order so that the result does not depend on the threads) and
    // the points are worked on in ranges, one per worker.
    void creaseComplexPoints(const std::vector<std::uint8_t> &complex)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        std::vector<std::uint32_t> start(std::size_t(points_) + 1, 0);
        eachCorner([&](std::uint32_t c, Vec3) {
            const std::uint32_t g = canon(ci[c]);
            if (complex[g]) std::atomic_ref<std::uint32_t>(start[g + 1]).fetch_add(1, std::memory_order_relaxed);
        });
        for (std::uint32_t g = 0; g < points_; ++g) start[g + 1] += start[g];
        const std::size_t complexCorners = start[points_];
        if (complexCorners == 0) return;
        // A corner and its face, numbered over the kept faces of all runs.
        struct Entry { std::uint32_t corner, face; };
        std::vector<Entry> entries;
        detail::resizeForFill(entries, complexCorners);
        std::vector<std::uint32_t> faceBase(chunks_.size() + 1, 0);
        for (std::size_t k = 0; k < chunks_.size(); ++k) faceBase[k + 1] = faceBase[k] + std::uint32_t(chunks_[k].faces.size());
        {
            std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
            detail::runWorkers(unsigned(chunks_.size()), [&](unsigned k) {
                const Chunk &ch = chunks_[k];
                for (std::size_t f = 0; f < ch.faces.size(); ++f)
                    for (std::uint32_t c = ch.faces[f].begin; c < ch.faces[f].begin + ch.faces[f].count; ++c) {
                        const std::uint32_t g = canon(ci[c]);
                        if (complex[g])
                            entries[std::atomic_ref<std::uint32_t>(fill[g]).fetch_add(1, std::memory_order_relaxed)] = {
                                c, faceBase[k] + std::uint32_t(f)};
                    }
            });
        }
        auto face = [&](std::uint32_t global) -> std::pair<const Face &, Vec3> {
            const std::size_t k = std::size_t(std::upper_bound(faceBase.begin(), faceBase.end(), global) - faceBase.begin()) - 1;
            return {chunks_[k].faces[global - faceBase[k]], chunks_[k].faceN[global - faceBase[k]]};
        };
        const float cosCrease = std::cos(in_.creaseAngle);
        // Ranges of points, a few per worker (handed out in turn), each with its own extras.
        const unsigned workers = std::max(1u, std::min(detail::workerCount(points_, 1u << 11) * detail::kRangesPerWorker,
                                                       unsigned(points_ >> 10)));
        // Keys are local to a worker's range until its first extra normal's place is known.
        // A range makes at most one extra normal per corner of its points: each writes its own
        // in a place that big in one array, reserved, not touched, so that only what is made
        // takes memory, with no allocation on the workers.
        extras_.reserve(complexCorners);
        std::vector<std::uint32_t> extraCount(workers, 0);
        auto range = [&](unsigned w) {
            return std::pair{std::uint32_t(std::uint64_t(points_) * w / workers),
                             std::uint32_t(std::uint64_t(points_) * (w + 1) / workers)};
        };
        detail::resizeForFill(cornerNormal_, in_.coordIndex.size());
        detail::runWorkers(workers, [&](unsigned w) {
            std::vector<Vec3> n, unit, seeds;
            std::vector<std::uint64_t> masks;
            std::vector<std::uint32_t> parent, members, keys;
            std::vector<std::pair<std::uint32_t, std::uint32_t>> links, creased, order, ends;
            auto find = [&](std::uint32_t i) {
                while (parent[i] != i) i = parent[i] = parent[parent[i]];
                return i;
            };
            const auto [from, to] = range(w);
            Extras::Item *const made0 = extras_.items.get() + start[from];
            std::uint32_t made = 0; // kept here: the workers' counts share cache lines
            auto newExtra = [&](Vec3 v, std::uint32_t g) {
                std::construct_at(made0 + made, Extras::Item{v, g});
                return ++made;
            };
            for (std::uint32_t g = from; g < to; ++g) {
                if (start[g] == start[g + 1]) continue;
                Entry *e = &entries[start[g]];
                const std::uint32_t k = start[g + 1] - start[g];
                std::sort(e, e + k, [](const Entry &x, const Entry &y) { return x.corner < y.corner; });
                n.resize(k);
                unit.resize(k);
                ends.resize(k);
                for (std::uint32_t i = 0; i < k; ++i) {
                    const auto [f, fn] = face(e[i].face);
                    n[i] = fn;
                    unit[i] = math::normalizedOr(fn, fn);
                    const std::uint32_t c = e[i].corner, last = f.begin + f.count - 1;
                    ends[i] = {canon(ci[c == f.begin ? last : c - 1]), canon(ci[c == last ? f.begin : c + 1])};
                }
                parent.resize(k);
                for (std::uint32_t i = 0; i < k; ++i) parent[i] = i;
                creased.clear();
                auto join = [&](std::uint32_t i, std::uint32_t j) {
                    if (math::dot(unit[i], unit[j]) > cosCrease) parent[find(i)] = find(j);
                    else creased.emplace_back(i, j);
                };
                // Faces sharing an edge at this point share its other end.
                if (k <= 16) {
                    for (std::uint32_t i = 0; i < k; ++i)
                        for (std::uint32_t j = i + 1; j < k; ++j) {
                            const auto [a, b] = ends[i];
                            const auto [c, d] = ends[j];
                            if (((a == c || a == d) && a != g) || ((b == c || b == d) && b != g)) join(i, j);
                        }
                } else {
                    links.clear();
                    for (std::uint32_t i = 0; i < k; ++i) {
                        if (ends[i].first != g) links.emplace_back(ends[i].first, i);
                        if (ends[i].second != g && ends[i].second != ends[i].first) links.emplace_back(ends[i].second, i);
                    }
                    std::sort(links.begin(), links.end());
                    for (std::size_t a = 0; a < links.size();) {
                        std::size_t b = a + 1;
                        while (b < links.size() && links[b].first == links[a].first) ++b;
                        // More than a few faces on one edge: each with the next only.
                        const bool few = b - a <= 8;
                        for (std::size_t x = a; x < b; ++x)
                            for (std::size_t y = x + 1; y < (few ? b : std::min(b, x + 2)); ++y)
                                if (links[x].second != links[y].second) join(links[x].second, links[y].second);
                        a = b;
                    }
                }
                // A crease inside one set of joined faces: that set averages per face.
                masks.assign(k, 0); // bit 0: the root's set holds a crease
                for (const auto &[i, j] : creased)
                    if (find(i) == find(j)) masks[find(i)] = 1;
                const Vec3 smooth = sum_[g];
                const float smoothLen2 = math::dot(smooth, smooth);
                const bool smoothValid = smoothLen2 > 0.25f && std::isfinite(smoothLen2);
                keys.assign(k, kNone);
                // Each set's faces in corner order, the sets in the order of their roots.
                order.resize(k);
                for (std::uint32_t i = 0; i < k; ++i) order[i] = {find(i), i};
                std::sort(order.begin(), order.end());
                for (std::size_t a = 0; a < k;) {
                    const std::uint32_t r = order[a].first;
                    members.clear();
                    for (; a < k && order[a].first == r; ++a) members.push_back(order[a].second);
                    if (!masks[r]) {
                        std::uint32_t kk = 0;
                        if (members.size() < k || !smoothValid) {
                            Vec3 sum;
                            for (std::uint32_t j : members) sum += n[j];
                            kk = newExtra(math::normalizedOr(sum, unit[members[0]]), g);
                        }
                        for (std::uint32_t j : members) keys[j] = kk;
                        continue;
                    }
                    creaseWithin(members, n, unit, cosCrease, keys, seeds, [&](Vec3 v) { return newExtra(v, g); });
                }
                // Local keys for now (0: the smooth normal, else the worker's extra + 1).
                for (std::uint32_t i = 0; i < k; ++i) cornerNormal_[e[i].corner] = keys[i];
            }
            extraCount[w] = made;
        });
        std::vector<std::uint32_t> base(workers, 0);
        std::size_t count = 0;
        for (unsigned w = 0; w < workers; ++w) {
            base[w] = std::uint32_t(count);
            count += extraCount[w];
        }
        detail::runWorkers(workers, [&](unsigned w) {
            const auto [from, to] = range(w);
            for (std::size_t i = start[from]; i < start[to]; ++i)
                if (std::uint32_t &key = cornerNormal_[entries[i].corner]; key != 0) key += base[w];
        });
        extras_.base = base;
        extras_.base.push_back(std::uint32_t(count));
        extras_.at_.resize(workers);
        for (unsigned w = 0; w < workers; ++w) extras_.at_[w] = start[range(w).first];
    }

    // Faces of one joined set with a crease among them: each face averages with those
    // within the crease angle of it; equal sets share one normal. Very high valence
    // (fans): clustered greedily around seed normals.
    template <class NewExtra>
    static void creaseWithin(const std::vector<std::uint32_t> &members, const std::vector<Vec3> &n,
                             const std::vector<Vec3> &unit, float cosCrease, std::vector<std::uint32_t> &keys,
                             std::vector<Vec3> &seeds, NewExtra &&newExtra)
    {
        const std::size_t m = members.size();
        if (m <= 64) {
            std::uint64_t masks[64];
            for (std::size_t a = 0; a < m; ++a) {
                masks[a] = 0;
                for (std::size_t b = 0; b < m; ++b)
                    if (a == b || math::dot(unit[members[a]], unit[members[b]]) > cosCrease) masks[a] |= std::uint64_t(1) << b;
            }
            for (std::size_t a = 0; a < m; ++a) {
                std::size_t same = 0;
                while (same < a && masks[same] != masks[a]) ++same;
                if (same < a) {
                    keys[members[a]] = keys[members[same]];
                    continue;
                }
                Vec3 sum;
                for (std::size_t b = 0; b < m; ++b)
                    if (masks[a] >> b & 1) sum += n[members[b]];
                keys[members[a]] = newExtra(math::normalizedOr(sum, unit[members[a]]));
            }
            return;
        }
        seeds.clear();
        std::vector<Vec3> sums;
        std::vector<std::uint32_t> seedOf(m);
        for (std::size_t a = 0; a < m; ++a) {
            const Vec3 u = unit[members[a]];
            std::size_t sd = 0;
            while (sd < seeds.size() && !(math::dot(u, seeds[sd]) > cosCrease)) ++sd;
            if (sd == seeds.size()) {
                seeds.push_back(u);
                sums.push_back(Vec3{});
            }
            sums[sd] += n[members[a]];
            seedOf[a] = std::uint32_t(sd);
        }
        std::vector<std::uint32_t> seedKey(seeds.size());
        for (std::size_t sd = 0; sd < seeds.size(); ++sd) seedKey[sd] = newExtra(math::normalizedOr(sums[sd], seeds[sd]));
        for (std::size_t a = 0; a < m; ++a) keys[members[a]] = seedKey[seedOf[a]];
    }

    // Normal key of a corner: corners of one point with equal keys can share a vertex.
    std::uint32_t normalKey(std::uint32_t c, std::uint32_t number) const
    {
        if (!generate_) return normal_.at(in_.coordIndex[c], c, number);
        return cornerNormal_.empty() ? 0 : cornerNormal_[c];
    }

    // Generated keys: 0 for the point's smooth normal, k for extras_.at(k-1);
    // faceted meshes pass the face normal in `faceN`.
    Vec3 normalValue(std::int32_t coord, std::uint32_t key, Vec3 faceN) const
    {
        Vec3 n;
        if (!generate_) {
            n = math::load3(&in_.normals[3 * std::size_t(key)]);
            return math::normalizedOr(n, n);
        }
        if (flat_) n = math::normalizedOr(faceN, Vec3{0, 0, 1});
        else if (key == 0) n = sum_[canon(coord)];
        else n = extras_.at(key - 1).n;
        return in_.ccw ? n : -n;
    }

    // The workers' freed scratch stays in their malloc arenas; handing it back keeps the
    // peak to what is held, not what was ever held. Only a big mesh's scratch is worth it:
    // trimming walks every arena under its lock, which small builds side by side would queue on.
    void returnFreedMemory() const
    {
#ifdef __GLIBC__
        if (in_.coordIndex.size() >= (std::size_t(1) << 18)) malloc_trim(0);
#endif
    }

    void allocate(Mesh &mesh, std::size_t vertices)
    {
        detail::resizeForFill(mesh.positions, 3 * vertices);
        if (!facet_) detail::resizeForFill(mesh.normals, 3 * vertices);
        if (color_.mode != Bind::None) detail::resizeForFill(mesh.colors, in_.colorComponents * vertices);
        if (tex_.mode != Bind::None || defaultTex_) detail::resizeForFill(mesh.texCoords, 2 * vertices);
        if (tex_.mode != Bind::None) detail::resizeForFill(mesh.moreTexCoords, 2 * vertices * in_.moreTexCoordSets);
    }

    void writeVertex(Mesh &mesh, std::size_t vi, std::int32_t coord, std::uint32_t nKey, std::uint32_t cKey,
                     std::uint32_t tKey, Vec3 faceN = {})
    {
        writeVertexWith(mesh, vi, coord, facet_ ? Vec3{} : normalValue(coord, nKey, faceN), cKey, tKey);
    }

    // n: the vertex's normal, as normalValue gives it.
    void writeVertexWith(Mesh &mesh, std::size_t vi, std::int32_t coord, Vec3 n, std::uint32_t cKey, std::uint32_t tKey)
    {
        const float *p = &in_.coords[3 * std::size_t(coord)];
        float *pos = &mesh.positions[3 * vi];
        pos[0] = p[0];
        pos[1] = p[1];
        pos[2] = p[2];
        if (!facet_) {
            float *nrm = &mesh.normals[3 * vi];
            nrm[0] = n.x;
            nrm[1] = n.y;
            nrm[2] = n.z;
        }
        if (color_.mode != Bind::None) {
            const std::size_t k = in_.colorComponents;
            const float *c = &in_.colors[k * std::size_t(cKey)];
            std::copy(c, c + k, &mesh.colors[k * vi]);
        }
        if (tex_.mode != Bind::None) {
            const float *t = &in_.texCoords[2 * std::size_t(tKey)];
            mesh.texCoords[2 * vi] = t[0];
            mesh.texCoords[2 * vi + 1] = t[1];
            const std::size_t setSize = mesh.texCoords.size();
            for (std::size_t k = 0; k < in_.moreTexCoordSets; ++k) {
                const std::span<const float> set = in_.moreTexCoords[k];
                const bool has = 2 * std::size_t(tKey) + 1 < set.size();
                mesh.moreTexCoords[k * setSize + 2 * vi] = has ? set[2 * std::size_t(tKey)] : 0.0f;
                mesh.moreTexCoords[k * setSize + 2 * vi + 1] = has ? set[2 * std::size_t(tKey) + 1] : 0.0f;
            }
        } else if (defaultTex_) {
            mesh.texCoords[2 * vi] = (p[sAxis_] - bounds_.min[sAxis_]) * texScale_;
            mesh.texCoords[2 * vi + 1] = (p[tAxis_] - bounds_.min[tAxis_]) * texScale_;
        }
    }

    std::uint32_t colorKey(std::int32_t coord, std::uint32_t c, std::uint32_t number) const
    {
        return color_.mode == Bind::None ? 0 : color_.at(coord, c, number);
    }
    std::uint32_t texKey(std::int32_t coord, std::uint32_t c, std::uint32_t number) const
    {
        return tex_.mode == Bind::None ? 0 : tex_.at(coord, c, number);
    }

    // Writes the triangles of every run into the index array through `map`
    // (corner -> vertex).
    template <class Map> void writeIndices(Mesh &mesh, Map &&map)
    {
        std::uint32_t *out = mesh.indices.data();
        detail::parallelRanges(mesh.indices.size(), 1u << 16, [&](std::size_t a, std::size_t b) {
            for (std::size_t t = a; t < b; ++t) out[t] = map(out[t]);
        });
    }

    // Creased normals, every other attribute following the point: the corners of a
    // point share one vertex per normal, its smooth one or one of its extra ones, and
    // with no welded twins no extra normal belongs to two points. So the vertices are
    // numbered without a search: the smooth ones in point order, then the extra ones.
    void emitCreased(Mesh &mesh)
    {
        const std::int32_t *ci = in_.coordIndex.data();
        std::vector<std::uint32_t> smoothVertex(points_, 0); // first: has a smooth corner
        const std::uint32_t *corners = mesh.indices.data();
        detail::parallelRanges(mesh.indices.size(), 1u << 16, [&](std::size_t a, std::size_t b) {
            for (std::size_t t = a; t < b; ++t)
                if (cornerNormal_[corners[t]] == 0)
                    std::atomic_ref<std::uint32_t>(smoothVertex[ci[corners[t]]]).store(1, std::memory_order_relaxed);
        });
        std::uint32_t smooth = 0;
        for (std::uint32_t v = 0; v < points_; ++v) smoothVertex[v] = smoothVertex[v] ? smooth++ : kNone;
        // The faces are done with: their memory goes before the vertices take theirs.
        chunks_ = {};
        returnFreedMemory();
        allocate(mesh, smooth + extras_.size());
        detail::parallelRanges(points_, 1u << 16, [&](std::size_t a, std::size_t b) {
            for (std::size_t v = a; v < b; ++v)
                if (smoothVertex[v] != kNone)
                    writeVertex(mesh, smoothVertex[v], std::int32_t(v), 0, colorKey(std::int32_t(v), 0, 0),
                                texKey(std::int32_t(v), 0, 0));
        });
        // The extra ones range by range, as the workers made them: no search for an item's range.
        const unsigned ranges = unsigned(extras_.at_.size());
        if (ranges > 0) detail::runWorkers(ranges, [&](unsigned w) {
            const Extras::Item *items = extras_.items.get() + extras_.at_[w];
            const std::size_t first = smooth + extras_.base[w], count = extras_.base[w + 1] - extras_.base[w];
            for (std::size_t i = 0; i < count; ++i) {
                const auto v = std::int32_t(items[i].point);
                writeVertexWith(mesh, first + i, v, in_.ccw ? items[i].n : -items[i].n, colorKey(v, 0, 0), texKey(v, 0, 0));
            }
        });
        sum_ = {};
        extras_ = {};
        writeIndices(mesh, [&](std::uint32_t c) {
            const std::uint32_t k = cornerNormal_[c];
            return k == 0 ? smoothVertex[ci[c]] : smooth + k - 1;
        });
    }

    void emit(Mesh &mesh, std::size_t triangles)
    {
        mesh.bounds = bounds_;
        const std::int32_t *ci = in_.coordIndex.data();
        // The corner triples become the indices in place.
        mesh.indices = std::move(tris_);
        (void)triangles;
        // Facet-lit faces need no normal per corner: their vertices can follow the points.
        const bool byPoint = normal_.mode != Bind::PerCorner && !normal_.perFace() && (!flat_ || facet_) &&
                             cornerNormal_.empty() && attributesFollowPoints();
        if (byPoint) {
            // Every attribute follows the point: one vertex per used point.
            std::vector<std::uint32_t> remap;
            if (usedCount_ != points_) {
                remap.assign(points_, kNone);
                std::uint32_t next = 0;
                for (std::uint32_t v = 0; v < points_; ++v)
                    if (used_[v]) remap[v] = next++;
            }
            allocate(mesh, usedCount_);
            detail::parallelRanges(points_, 1u << 16, [&](std::size_t a, std::size_t b) {
                for (std::size_t v = a; v < b; ++v)
                    if (used_[v])
                        writeVertex(mesh, remap.empty() ? v : remap[v], std::int32_t(v), generate_ ? 0 : std::uint32_t(v),
                                    std::uint32_t(v), std::uint32_t(v));
            });
            if (remap.empty()) writeIndices(mesh, [&](std::uint32_t c) { return std::uint32_t(ci[c]); });
            else writeIndices(mesh, [&](std::uint32_t c) { return remap[ci[c]]; });
            return;
        }
        if (generate_ && !cornerNormal_.empty() && canon_.empty() && attributesFollowPoints()) {
            emitCreased(mesh);
            return;
        }
        if (flat_ && !facet_) {
            // Faceted: no two faces share a vertex, so every corner is one.
            std::size_t vertices = 0;
            for (Chunk &ch : chunks_) {
                ch.vertexOffset = vertices;
                vertices += ch.corners;
            }
            allocate(mesh, vertices);
            std::uint32_t *out = mesh.indices.data();
            eachChunk([&](Chunk &ch) {
                std::vector<std::uint32_t> cornerVertex(ch.end - ch.begin, kNone);
                std::size_t next = ch.vertexOffset;
                for (std::size_t f = 0; f < ch.faces.size(); ++f) {
                    const Face &face = ch.faces[f];
                    for (std::uint32_t c = face.begin; c < face.begin + face.count; ++c) {
                        const std::int32_t coord = ci[c];
                        writeVertex(mesh, next, coord, 0, colorKey(coord, c, face.number), texKey(coord, c, face.number),
                                    ch.faceN[f]);
                        cornerVertex[c - ch.begin] = std::uint32_t(next++);
                    }
                }
                for (std::size_t t = ch.triBase; t < ch.triEnd; ++t) out[t] = cornerVertex[out[t] - ch.begin];
            });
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
        for (const Chunk &ch : chunks_)
            for (const Face &face : ch.faces)
                for (std::uint32_t c = face.begin; c < face.begin + face.count; ++c) {
                    const std::int32_t coord = ci[c];
                    const std::uint32_t nk = normalKey(c, face.number);
                    const std::uint32_t ck = colorKey(coord, c, face.number), tk = texKey(coord, c, face.number);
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
        head = {};
        allocate(mesh, verts.size());
        detail::parallelRanges(verts.size(), 1u << 16, [&](std::size_t a, std::size_t b) {
            for (std::size_t i = a; i < b; ++i) writeVertex(mesh, i, verts[i].coord, verts[i].n, verts[i].c, verts[i].t);
        });
        writeIndices(mesh, [&](std::uint32_t c) { return cornerVertex[c]; });
    }

    const FaceSetInput &in_;
    detail::ElementWarnings warn_;
    std::uint32_t points_;
    Binding color_, normal_, tex_;
    bool generate_ = false, flat_ = false, smoothAll_ = false, defaultTex_ = false;
    bool facet_ = false; // flat faces left without normals (FaceSetInput::facetNormals), all planar
    bool lean_ = false;  // facet_ with every attribute following the point: faces and their normals are not kept
    bool count_ = false; // FaceSetInput::countTriangles

    std::vector<Chunk> chunks_;
    std::vector<std::uint32_t> tris_; // corner triples of every run
    std::vector<std::uint8_t> used_;
    std::uint32_t usedCount_ = 0;
    Bounds bounds_;
    int sAxis_ = 0, tAxis_ = 1;
    float texScale_ = 0;

    std::vector<std::uint32_t> canon_; // empty: every point is its own
    std::vector<Vec3> sum_;              // unit smooth normal per canonical point
    std::vector<std::uint32_t> cornerNormal_; // 0: the point's smooth normal, else extras_.at(k-1)
    // The creased points' normals other than their smooth one, numbered range after range;
    // each range's in its own place of one array.
    struct Extras {
        struct Item { Vec3 n; std::uint32_t point; }; // point: canonical
        struct Free {
            void operator()(Item *p) const { std::free(p); }
        };
        std::unique_ptr<Item, Free> items;
        std::vector<std::uint32_t> base; // each range's first number, then the total
        std::vector<std::size_t> at_;    // where each range's items start in `items`
        static_assert(std::is_trivially_destructible_v<Item>);
        void reserve(std::size_t n)
        {
            items.reset(static_cast<Item *>(std::malloc(std::max<std::size_t>(n, 1) * sizeof(Item))));
            if (!items) throw std::bad_alloc();
        }
        std::size_t size() const { return base.empty() ? 0 : base.back(); }
        const Item &at(std::size_t i) const
        {
            const std::size_t w = std::size_t(std::upper_bound(base.begin(), base.end() - 1, i) - base.begin()) - 1;
            return items.get()[at_[w] + (i - base[w])];
        }
    } extras_;
};

} // namespace

Mesh buildIndexedFaceSet(const FaceSetInput &in, vrml::DiagnosticSink &warnings)
{
    return FaceSetBuilder(in, warnings).build();
}

std::size_t faceSetBuildBytes(double points, double corners)
{
    // Per corner at the peak: the faces, their normals and triangles, corner keys, the
    // vertex table, and an output vertex with every attribute and its indices; per
    // point the marks, welding and smooth normals. A little above the measured peak.
    return detail::bytes(56 * corners + 24 * points);
}

} // namespace vistaro::geometry
