#pragma once
// Bounding volume hierarchies for picking and collision: one over the triangles
// of a mesh (in the mesh's own coordinates) and one over placed instances of
// such meshes (world coordinates), so animated transforms only rebuild the top.
#include "Math.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vistaro::geometry {
struct Mesh;
}

namespace vistaro::runtime {

using Aabb = math::Box;

struct ClosestPoint {
    Vec3 point;          // on the surface
    Vec3 normal;         // face normal of the triangle found (unit, not oriented)
    float distance = 0;  // from the query point
    std::uint32_t triangle = 0;
};

// Generic tree over primitive boxes: nodes refer to ranges of order().
class BoxTree {
public:
    struct Node {
        Aabb box;
        std::uint32_t first = 0; // leaf: first primitive in order(); inner: right child index
        std::uint32_t count = 0; // 0 for inner nodes (left child is the next node)
    };
    void build(std::span<const Aabb> boxes, std::uint32_t leafSize);
    // New boxes for the `changed` primitives: their leaves and the nodes above follow, the
    // split stays.
    void refit(std::span<const Aabb> boxes, std::span<const std::uint32_t> changed);
    const std::vector<Node> &nodes() const { return nodes_; }
    const std::vector<std::uint32_t> &order() const { return order_; }
    bool empty() const { return nodes_.empty(); }
    Aabb bounds() const { return nodes_.empty() ? Aabb{} : nodes_[0].box; }

private:
    std::uint32_t buildRange(std::span<const Aabb> boxes, std::vector<Vec3> &centroids, std::uint32_t begin,
                             std::uint32_t end, std::uint32_t leafSize);
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> order_;
    std::vector<std::uint32_t> parent_, leafOf_; // made by the first refit

};

class TriangleBvh {
public:
    struct Hit {
        float t = 0;                // along the ray, in units of its direction
        std::uint32_t triangle = 0; // index in the source mesh (indices / 3)
        float u = 0, v = 0;         // barycentrics: p = (1-u-v) p0 + u p1 + v p2
        Vec3 normal;                // geometric, from the winding, not normalised
    };

    TriangleBvh() = default;
    // Triangles of a mesh (lines and points are not pickable here).
    explicit TriangleBvh(const geometry::Mesh &mesh);
    TriangleBvh(std::span<const float> positions, std::span<const std::uint32_t> indices);

    std::optional<Hit> intersect(const Ray &ray, float tMax = std::numeric_limits<float>::infinity()) const;
    // Nearest surface point within maxDistance of p.
    std::optional<ClosestPoint> closest(Vec3 p, float maxDistance) const;
    // Calls f(a, b, c, triangleIndex) for every triangle whose box overlaps `box`.
    void forEachTriangle(const Aabb &box, const std::function<void(Vec3, Vec3, Vec3, std::uint32_t)> &f) const;

    Aabb bounds() const { return tree_.bounds(); }
    std::size_t triangleCount() const { return ids_.size(); }
    // Triangle corners in source order (for normals and texture coordinates).
    std::array<std::uint32_t, 3> corners(std::uint32_t triangle) const { return sourceCorners_[triangle]; }

private:
    void build(std::span<const float> positions, std::span<const std::uint32_t> indices);
    BoxTree tree_;
    std::vector<std::array<Vec3, 3>> tris_;  // in tree order
    std::vector<std::uint32_t> ids_;         // tree order -> source triangle
    std::vector<std::array<std::uint32_t, 3>> sourceCorners_;
};

// Möller–Trumbore; returns t and barycentrics when the ray meets the triangle.
bool rayTriangle(const Ray &ray, Vec3 a, Vec3 b, Vec3 c, float &t, float &u, float &v);
Vec3 closestPointOnTriangle(Vec3 p, Vec3 a, Vec3 b, Vec3 c);

// Meshes placed in the world. Each instance carries an opaque key for the caller.
class InstanceBvh {
public:
    struct Instance {
        std::shared_ptr<const TriangleBvh> mesh;
        Mat4 toWorld;
        std::uint64_t key = 0;
        bool pickable = true;   // taking part in ray picks
        bool collidable = true; // taking part in avatar collision
    };
    struct Hit {
        float t = 0;
        std::size_t instance = 0;
        TriangleBvh::Hit local;
        Vec3 point;  // world space
        Vec3 normal; // world space, facing the ray origin
    };

    void clear();
    std::size_t add(Instance inst);
    void build();
    // Moves a built instance; refit() afterwards, before the next query.
    void setTransform(std::size_t instance, const Mat4 &toWorld);
    void refit();
    void setUse(std::size_t instance, bool pickable, bool collidable)
    {
        instances_[instance].pickable = pickable;
        instances_[instance].collidable = collidable;
    }
    const std::vector<Instance> &instances() const { return instances_; }

    std::optional<Hit> intersect(const Ray &worldRay, float tMax = std::numeric_limits<float>::infinity(),
                                 bool forCollision = false) const;
    std::optional<ClosestPoint> closest(Vec3 p, float maxDistance, std::size_t *instanceOut = nullptr) const;

private:
    struct Placed {
        Mat4 toLocal;
        Aabb worldBox;
    };
    std::vector<Instance> instances_;
    std::vector<Placed> placed_;
    std::vector<Aabb> boxes_; // world boxes, by instance
    std::vector<std::uint32_t> moved_;
    BoxTree tree_;
};

} // namespace vistaro::runtime
