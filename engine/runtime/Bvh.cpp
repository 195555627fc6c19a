/*
 * Finds what a ray hits and which surface point lies nearest, through two levels of box trees: one
 * over the triangles of a mesh, one over placed meshes. BoxTree sorts only its own order array, so
 * callers keep their numbering and read leaves through that order. A world query walks the
 * instance tree, takes the ray or box into a mesh's own coordinates and continues in that mesh's
 * tree, while a shrinking distance limit cuts off what lies farther away. Instances must be added,
 * then built, before a query. A later move goes through setTransform and then refit, which leaves
 * the triangle trees untouched.
 */
#include "Bvh.h"

#include "geometry/Mesh.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

// ---------------------------------------------------------------- BoxTree

void BoxTree::build(std::span<const Aabb> boxes, std::uint32_t leafSize)
{
    nodes_.clear();
    // The parent and leaf tables describe the old tree. Leaving them empty makes the next refit
    // derive them again.
    parent_.clear();
    leafOf_.clear();
    order_.resize(boxes.size());
    if (boxes.empty()) return;
    std::vector<Vec3> centroids(boxes.size());
    for (std::uint32_t i = 0; i < boxes.size(); ++i) {
        order_[i] = i;
        centroids[i] = boxes[i].center();
    }
    // Only an estimate, since leaves may end up holding fewer than leafSize primitives. Growing
    // past it is harmless because buildRange addresses nodes by index.
    nodes_.reserve(2 * boxes.size() / std::max<std::uint32_t>(leafSize, 1) + 1);
    buildRange(boxes, centroids, 0, std::uint32_t(boxes.size()), std::max<std::uint32_t>(leafSize, 1));
}

void BoxTree::refit(std::span<const Aabb> boxes, std::span<const std::uint32_t> changed)
{
    if (nodes_.empty()) return;
    // The tables are made once per build, because refitting changes boxes but never the shape of
    // the tree. An inner node's left child directly follows it, and its right child is at first.
    if (parent_.empty()) {
        parent_.assign(nodes_.size(), 0);
        leafOf_.assign(order_.size(), 0);
        for (std::uint32_t i = 0; i < nodes_.size(); ++i) {
            const Node &n = nodes_[i];
            if (n.count) {
                for (std::uint32_t k = n.first; k < n.first + n.count; ++k) leafOf_[order_[k]] = i;
            } else {
                parent_[i + 1] = i;
                parent_[n.first] = i;
            }
        }
    }
    // Each leaf is recomputed from all its primitives and each ancestor from both children, so
    // boxes can shrink as well as grow. This needs boxes to cover every primitive, not just the
    // changed ones. A primitive listed twice only repeats the work.
    for (std::uint32_t prim : changed) {
        std::uint32_t i = leafOf_[prim];
        Aabb box;
        for (std::uint32_t k = nodes_[i].first; k < nodes_[i].first + nodes_[i].count; ++k) box.extend(boxes[order_[k]]);
        nodes_[i].box = box;
        while (i != 0) {
            i = parent_[i];
            Aabb up = nodes_[i + 1].box;
            up.extend(nodes_[nodes_[i].first].box);
            nodes_[i].box = up;
        }
    }
}

// Binned surface-area heuristic split; falls back to a median split when all
// centroids share one bin.
std::uint32_t BoxTree::buildRange(std::span<const Aabb> boxes, std::vector<Vec3> &centroids, std::uint32_t begin,
                                  std::uint32_t end, std::uint32_t leafSize)
{
    // The node is pushed before its children, which is what puts the left child at index + 1. Keep
    // the index and not a reference, as the recursive calls may reallocate nodes_.
    const std::uint32_t index = std::uint32_t(nodes_.size());
    nodes_.push_back({});
    Aabb box, cbox;
    for (std::uint32_t i = begin; i < end; ++i) {
        box.extend(boxes[order_[i]]);
        cbox.extend(centroids[order_[i]]);
    }
    nodes_[index].box = box;
    const std::uint32_t n = end - begin;
    if (n <= leafSize) {
        nodes_[index].first = begin;
        nodes_[index].count = n;
        return index;
    }
    // The axis comes from the spread of the centroids, not of the boxes, since centroids decide
    // the side a primitive goes to. With no spread at all, the range is simply halved; n is at
    // least 2 here, so both halves hold something.
    Vec3 ext = cbox.max - cbox.min;
    int axis = ext.x >= ext.y && ext.x >= ext.z ? 0 : (ext.y >= ext.z ? 1 : 2);
    std::uint32_t mid = begin + n / 2;
    if (ext[axis] > 0) {
        constexpr int kBins = 16;
        struct Bin {
            Aabb box;
            std::uint32_t count = 0;
        } bins[kBins];
        // Maps the centroid range onto the bins. With a minimum of 2 and an extent of 8 the scale
        // is 2, so a centroid at 5 falls in bin 6. The maximum at 10 gives 16, which the clamp
        // brings back to 15.
        const float scale = kBins / ext[axis];
        auto binOf = [&](std::uint32_t prim) {
            int b = int((centroids[prim][axis] - cbox.min[axis]) * scale);
            return std::clamp(b, 0, kBins - 1);
        };
        for (std::uint32_t i = begin; i < end; ++i) {
            Bin &b = bins[binOf(order_[i])];
            b.box.extend(boxes[order_[i]]);
            ++b.count;
        }
        // Half the surface area, which is enough because costs are only compared with each other.
        // An empty box counts as 0 instead of using its meaningless extents.
        auto area = [](const Aabb &b) {
            if (b.empty()) return 0.f;
            Vec3 e = b.max - b.min;
            return e.x * e.y + e.y * e.z + e.z * e.x;
        };
        float rightArea[kBins];
        std::uint32_t rightCount[kBins];
        Aabb acc;
        std::uint32_t cnt = 0;
        // Sweeps from the right so that entry i describes bins i to 15 together. Entry 0 stays
        // unset and is not read, because the loop below starts at i + 1.
        for (int i = kBins - 1; i > 0; --i) {
            acc.extend(bins[i].box);
            cnt += bins[i].count;
            rightArea[i] = area(acc);
            rightCount[i] = cnt;
        }
        float best = std::numeric_limits<float>::max();
        int bestSplit = -1;
        acc = {};
        cnt = 0;
        for (int i = 0; i < kBins - 1; ++i) {
            acc.extend(bins[i].box);
            cnt += bins[i].count;
            // A split with nothing on one side would not reduce the range, so it is no candidate.
            if (cnt == 0 || rightCount[i + 1] == 0) continue;
            // Each side's area stands for the chance that a query enters it, and its count for the
            // work done there.
            float cost = area(acc) * cnt + rightArea[i + 1] * rightCount[i + 1];
            if (cost < best) {
                best = cost;
                bestSplit = i;
            }
        }
        if (bestSplit >= 0) {
            // Uses the same binOf as the counting above, so the two sides get exactly the
            // primitives the chosen cost was computed for.
            auto it = std::partition(order_.begin() + begin, order_.begin() + end,
                                     [&](std::uint32_t p) { return binOf(p) <= bestSplit; });
            mid = std::uint32_t(it - order_.begin());
        }
    }
    if (mid == begin || mid == end) {
        mid = begin + n / 2;
        std::nth_element(order_.begin() + begin, order_.begin() + mid, order_.begin() + end,
                         [&](std::uint32_t a, std::uint32_t b) { return centroids[a][axis] < centroids[b][axis]; });
    }
    // The left half must be built first, right after its parent, because its position is implied.
    // Only the right child's index is stored, and a count of 0 marks the node as inner.
    buildRange(boxes, centroids, begin, mid, leafSize);
    std::uint32_t right = buildRange(boxes, centroids, mid, end, leafSize);
    nodes_[index].first = right;
    nodes_[index].count = 0;
    return index;
}

// ---------------------------------------------------------------- triangles

bool rayTriangle(const Ray &ray, Vec3 a, Vec3 b, Vec3 c, float &t, float &u, float &v)
{
    Vec3 e1 = b - a, e2 = c - a;
    Vec3 p = cross(ray.direction, e2);
    float det = dot(e1, p);
    // The determinant is near zero when the ray runs parallel to the plane or the triangle has no
    // area. Testing its absolute value lets triangles be hit from both sides.
    if (std::abs(det) < 1e-12f) return false;
    float inv = 1 / det;
    Vec3 s = ray.origin - a;
    // u is the weight of b and v that of c. Both may already be written when the function returns
    // false, so callers may use the outputs only on true.
    u = dot(s, p) * inv;
    if (u < 0 || u > 1) return false;
    Vec3 q = cross(s, e1);
    v = dot(ray.direction, q) * inv;
    if (v < 0 || u + v > 1) return false;
    // t counts in lengths of the direction, which need not be a unit vector: with a direction of
    // length 2, a hit 6 units away gives 3. Hits behind the origin are refused.
    t = dot(e2, q) * inv;
    return t >= 0;
}

// Ericson, Real-Time Collision Detection, 5.1.5.
Vec3 closestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c)
{
    Vec3 ab = b - a, ac = c - a, ap = p - a;
    float d1 = dot(ab, ap), d2 = dot(ac, ap);
    // Corners are tested before edges and the face. A triangle shrunk to one point ends here,
    // before any division.
    if (d1 <= 0 && d2 <= 0) return a;
    Vec3 bp = p - b;
    float d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) return b;
    float vc = d1 * d4 - d3 * d2;
    // Nearest to edge ab. For a (0,0,0), b (1,0,0), c (0,1,0) and p (0.5,-1,0), d1 is 0.5, d3 is
    // -0.5 and vc is -1, so the result is halfway along at (0.5,0,0).
    if (vc <= 0 && d1 >= 0 && d3 <= 0) return a + ab * (d1 / (d1 - d3));
    Vec3 cp = p - c;
    float d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // The projection of p falls inside the face, and va, vb and vc are the unscaled weights of a,
    // b and c. In the same triangle, p (0.25,0.25,1) gives 0.5, 0.25 and 0.25, hence
    // (0.25,0.25,0).
    float denom = 1 / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

TriangleBvh::TriangleBvh(const geometry::Mesh &mesh)
{
    // Other primitives leave the tree empty, and queries on an empty tree find nothing.
    if (mesh.primitive == geometry::Primitive::Triangles) build(mesh.positions, mesh.indices);
}

TriangleBvh::TriangleBvh(std::span<const float> positions, std::span<const std::uint32_t> indices)
{
    build(positions, indices);
}

void TriangleBvh::build(std::span<const float> positions, std::span<const std::uint32_t> indices)
{
    const std::size_t vertexCount = positions.size() / 3;
    auto vertex = [&](std::uint32_t i) { return Vec3{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]}; };
    std::vector<std::array<Vec3, 3>> tris;
    std::vector<std::array<std::uint32_t, 3>> corners;
    // Leftover indices that do not fill a triangle are ignored: 7 indices make 2 triangles.
    const std::size_t triCount = indices.size() / 3;
    tris.reserve(triCount);
    corners.reserve(triCount);
    for (std::size_t t = 0; t < triCount; ++t) {
        std::uint32_t i0 = indices[3 * t], i1 = indices[3 * t + 1], i2 = indices[3 * t + 2];
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount) {
            // Keep triangle numbering aligned with the mesh; a degenerate one never hits.
            tris.push_back({Vec3{}, Vec3{}, Vec3{}});
            corners.push_back({0, 0, 0});
            continue;
        }
        tris.push_back({vertex(i0), vertex(i1), vertex(i2)});
        corners.push_back({i0, i1, i2});
    }
    std::vector<Aabb> boxes(tris.size());
    for (std::size_t i = 0; i < tris.size(); ++i)
        for (const Vec3 &p : tris[i]) boxes[i].extend(p);
    tree_.build(boxes, 4);
    const auto &order = tree_.order();
    tris_.resize(tris.size());
    ids_.resize(tris.size());
    // Triangles are copied into tree order so that a leaf's range indexes tris_ directly. ids_
    // leads back to the source number, while sourceCorners_ stays in source order for lookups by
    // that number.
    for (std::size_t i = 0; i < order.size(); ++i) {
        tris_[i] = tris[order[i]];
        ids_[i] = order[i];
    }
    sourceCorners_ = std::move(corners);
}

namespace {

Vec3 inverseDirection(Vec3 d)
{
    // A zero component becomes an infinity, which is passed on to the box test as it is.
    return {1 / d.x, 1 / d.y, 1 / d.z};
}

// Front-to-back traversal of a BoxTree. visitLeaf(first, count, tBest&) may shrink tBest.
template <class Leaf>
void traverseRay(const BoxTree &tree, const Ray &ray, float &tBest, Leaf visitLeaf)
{
    const auto &nodes = tree.nodes();
    if (nodes.empty()) return;
    Vec3 inv = inverseDirection(ray.direction);
    std::uint32_t stack[128];
    int sp = 0;
    float tEnter;
    if (!nodes[0].box.intersect(ray, inv, tBest, tEnter)) return;
    stack[sp++] = 0;
    while (sp > 0) {
        const BoxTree::Node &n = nodes[stack[--sp]];
        if (n.count > 0) {
            visitLeaf(n.first, n.count, tBest);
            continue;
        }
        std::uint32_t l = std::uint32_t(&n - nodes.data()) + 1, r = n.first;
        float tl, tr;
        // Children are tested against the current tBest, which leaves visited earlier may have
        // lowered since this node was pushed.
        bool hl = nodes[l].box.intersect(ray, inv, tBest, tl);
        bool hr = nodes[r].box.intersect(ray, inv, tBest, tr);
        if (hl && hr) {
            // Nearer child on top of the stack.
            if (tl > tr) std::swap(l, r);
            if (sp + 2 <= 128) {
                stack[sp++] = r;
                stack[sp++] = l;
            }
        } else if (hl) {
            stack[sp++] = l;
        } else if (hr) {
            stack[sp++] = r;
        }
    }
}

template <class Leaf>
void traverseBox(const BoxTree &tree, const Aabb &box, Leaf visitLeaf)
{
    // Leaves come in no useful order, and only the leaf's box is tested, so the visitor also gets
    // primitives that do not overlap the box themselves.
    const auto &nodes = tree.nodes();
    if (nodes.empty() || !nodes[0].box.overlaps(box)) return;
    std::uint32_t stack[128];
    int sp = 0;
    stack[sp++] = 0;
    while (sp > 0) {
        std::uint32_t i = stack[--sp];
        const BoxTree::Node &n = nodes[i];
        if (n.count > 0) {
            visitLeaf(n.first, n.count);
            continue;
        }
        for (std::uint32_t c : {i + 1, n.first})
            if (nodes[c].box.overlaps(box) && sp < 128) stack[sp++] = c;
    }
}

} // namespace

std::optional<TriangleBvh::Hit> TriangleBvh::intersect(const Ray &ray, float tMax) const
{
    std::optional<Hit> best;
    float tBest = tMax;
    traverseRay(tree_, ray, tBest, [&](std::uint32_t first, std::uint32_t count, float &tb) {
        for (std::uint32_t i = first; i < first + count; ++i) {
            float t, u, v;
            const auto &tri = tris_[i];
            // tb refers to the traversal's own limit, so lowering it also prunes nodes still to be
            // tested. The comparison is strict: a hit exactly at tMax is not reported, and of
            // equal hits the first found stays.
            if (rayTriangle(ray, tri[0], tri[1], tri[2], t, u, v) && t < tb) {
                tb = t;
                best = Hit{t, ids_[i], u, v, cross(tri[1] - tri[0], tri[2] - tri[0])};
            }
        }
    });
    return best;
}

void TriangleBvh::forEachTriangle(const Aabb &box, const std::function<void(Vec3, Vec3, Vec3, std::uint32_t)> &f) const
{
    traverseBox(tree_, box, [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t i = first; i < first + count; ++i) f(tris_[i][0], tris_[i][1], tris_[i][2], ids_[i]);
    });
}

std::optional<ClosestPoint> TriangleBvh::closest(Vec3 p, float maxDistance) const
{
    // The cube encloses the search sphere but reaches beyond it at the corners. For a maxDistance
    // of 1, a point offset by (0.9,0.9,0) is inside the cube yet about 1.27 away, so the distance
    // test below still has to refuse it.
    Aabb box{p - Vec3{maxDistance, maxDistance, maxDistance}, p + Vec3{maxDistance, maxDistance, maxDistance}};
    std::optional<ClosestPoint> best;
    float bestD = maxDistance;
    forEachTriangle(box, [&](Vec3 a, Vec3 b, Vec3 c, std::uint32_t id) {
        Vec3 q = closestPointOnTriangle(p, a, b, c);
        float d = length(q - p);
        if (d <= bestD) {
            bestD = d;
            best = ClosestPoint{q, normalize(cross(b - a, c - a)), d, id};
        }
    });
    return best;
}

// ---------------------------------------------------------------- instances

void InstanceBvh::clear()
{
    instances_.clear();
    placed_.clear();
    boxes_.clear();
    moved_.clear();
    tree_ = {};
}

std::size_t InstanceBvh::add(Instance inst)
{
    // The returned index stays valid until clear, because building sorts the tree's order and not
    // instances_. Queries see the new instance only after build.
    instances_.push_back(std::move(inst));
    return instances_.size() - 1;
}

void InstanceBvh::build()
{
    placed_.resize(instances_.size());
    std::vector<Aabb> boxes(instances_.size());
    for (std::size_t i = 0; i < instances_.size(); ++i) {
        const Instance &in = instances_[i];
        placed_[i].toLocal = in.toWorld.inverse();
        // An instance without a mesh gets an empty box but keeps its place, so indices still agree
        // across instances_, placed_ and boxes_.
        placed_[i].worldBox = in.mesh ? in.mesh->bounds().transformed(in.toWorld) : Aabb{};
        boxes[i] = placed_[i].worldBox;
    }
    tree_.build(boxes, 2);
    // Kept for refit, which also needs the boxes of unmoved instances that share a leaf with a
    // moved one.
    boxes_ = std::move(boxes);
    moved_.clear();
}

void InstanceBvh::setTransform(std::size_t i, const Mat4 &toWorld)
{
    // Needs an earlier build, which sizes placed_ and boxes_. The tree itself keeps its old boxes
    // until refit, so several moves can be gathered and applied together.
    Instance &in = instances_[i];
    in.toWorld = toWorld;
    placed_[i].toLocal = toWorld.inverse();
    placed_[i].worldBox = boxes_[i] = in.mesh ? in.mesh->bounds().transformed(toWorld) : Aabb{};
    moved_.push_back(std::uint32_t(i));
}

void InstanceBvh::refit()
{
    tree_.refit(boxes_, moved_);
    moved_.clear();
}

std::optional<InstanceBvh::Hit> InstanceBvh::intersect(const Ray &worldRay, float tMax, bool forCollision) const
{
    std::optional<Hit> best;
    float tBest = tMax;
    const auto &order = tree_.order();
    traverseRay(tree_, worldRay, tBest, [&](std::uint32_t first, std::uint32_t count, float &tb) {
        for (std::uint32_t k = first; k < first + count; ++k) {
            std::size_t i = order[k];
            const Instance &in = instances_[i];
            // The flags are read during the query, so setUse takes effect without a build or
            // refit.
            if (!in.mesh || !(forCollision ? in.collidable : in.pickable)) continue;
            // Affine maps keep the ray parameter, so local t is world t.
            const Mat4 &toLocal = placed_[i].toLocal;
            // The direction must stay unnormalised. With an instance scaled by 2, a world
            // direction (0,0,1) becomes (0,0,0.5) locally; a triangle at local z 5 is met at t 10,
            // which is also its world distance.
            Ray local{toLocal.point(worldRay.origin), toLocal.vector(worldRay.direction)};
            if (auto h = in.mesh->intersect(local, tb)) {
                tb = h->t;
                Hit hit;
                hit.t = h->t;
                hit.instance = i;
                hit.local = *h;
                hit.point = worldRay.origin + worldRay.direction * h->t;
                best = hit;
            }
        }
    });
    // The normal is worked out once, for the final hit only, and turned against the ray so that
    // both sides of a face report one pointing back to the viewer.
    if (best) {
        Vec3 n = instances_[best->instance].toWorld.normal(best->local.normal);
        best->normal = dot(n, worldRay.direction) > 0 ? -n : n;
    }
    return best;
}

std::optional<ClosestPoint> InstanceBvh::closest(Vec3 p, float maxDistance, std::size_t *instanceOut) const
{
    Aabb box{p - Vec3{maxDistance, maxDistance, maxDistance}, p + Vec3{maxDistance, maxDistance, maxDistance}};
    std::optional<ClosestPoint> best;
    float bestD = maxDistance;
    const auto &order = tree_.order();
    traverseBox(tree_, box, [&](std::uint32_t first, std::uint32_t count) {
        for (std::uint32_t k = first; k < first + count; ++k) {
            std::size_t i = order[k];
            const Instance &in = instances_[i];
            // A leaf can hold two instances, so each one's own box is checked before its triangles
            // are visited.
            if (!in.mesh || !in.collidable || !placed_[i].worldBox.overlaps(box)) continue;
            const Mat4 &w = in.toWorld;
            in.mesh->forEachTriangle(box.transformed(placed_[i].toLocal), [&](Vec3 a, Vec3 b, Vec3 c, std::uint32_t id) {
                // The local box only selects candidates. Distances are measured on world corners,
                // because a scaled instance would give wrong lengths, and under uneven scaling
                // even another nearest point, in its own coordinates.
                Vec3 wa = w.point(a), wb = w.point(b), wc = w.point(c);
                Vec3 q = closestPointOnTriangle(p, wa, wb, wc);
                float d = length(q - p);
                if (d <= bestD) {
                    bestD = d;
                    best = ClosestPoint{q, normalize(cross(wb - wa, wc - wa)), d, id};
                    // Rewritten at each improvement, so it ends up matching the returned point.
                    // When nothing is found it keeps the caller's value.
                    if (instanceOut) *instanceOut = i;
                }
            });
        }
    });
    return best;
}

} // namespace vistaro::runtime
