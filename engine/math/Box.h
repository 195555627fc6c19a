#pragma once
// Axis-aligned box; a default one is empty and absorbs whatever it is extended by.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "math/Mat4.h"
#include "math/Ray.h"
#include "math/Vec.h"

namespace vistaro::math {

struct Box {
    Vec3 min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    Vec3 max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
             std::numeric_limits<float>::lowest()};

    bool empty() const { return min.x > max.x; }
    void extend(float x, float y, float z)
    {
        if (x < min.x) min.x = x;
        if (y < min.y) min.y = y;
        if (z < min.z) min.z = z;
        if (x > max.x) max.x = x;
        if (y > max.y) max.y = y;
        if (z > max.z) max.z = z;
    }
    // Branch-free: refitting a tree extends boxes in an order no predictor follows.
    void extend(Vec3 p)
    {
        min = vmin(min, p);
        max = vmax(max, p);
    }
    void extend(const Box &b)
    {
        if (b.empty()) return;
        min = vmin(min, b.min);
        max = vmax(max, b.max);
    }
    Vec3 center() const { return (min + max) * 0.5f; }
    bool overlaps(const Box &b) const
    {
        return min.x <= b.max.x && max.x >= b.min.x && min.y <= b.max.y && max.y >= b.min.y && min.z <= b.max.z &&
               max.z >= b.min.z;
    }
    // Squared distance from p to the box (0 inside).
    float distanceSquared(Vec3 p) const
    {
        float d = 0.0f;
        for (int i = 0; i < 3; ++i) {
            float v = p[i];
            if (v < min[i]) d += (min[i] - v) * (min[i] - v);
            else if (v > max[i]) d += (v - max[i]) * (v - max[i]);
        }
        return d;
    }
    // Where the ray enters the box within [0, tMax]; invDir is 1 / ray.direction.
    bool intersect(const Ray &ray, Vec3 invDir, float tMax, float &tEnter) const
    {
        float t0 = 0, t1 = tMax;
        for (int a = 0; a < 3; ++a) {
            float o = ray.origin[a];
            float lo = (min[a] - o) * invDir[a];
            float hi = (max[a] - o) * invDir[a];
            if (std::isnan(lo) || std::isnan(hi)) {
                // Ray parallel to the slab and on its boundary: inside iff origin is within.
                if (o < min[a] || o > max[a]) return false;
                continue;
            }
            if (lo > hi) std::swap(lo, hi);
            t0 = std::max(t0, lo);
            t1 = std::min(t1, hi);
            if (t0 > t1) return false;
        }
        tEnter = t0;
        return true;
    }
    // Bounds of this box after an affine transform (its eight corners).
    Box transformed(const Mat4 &m) const
    {
        Box r;
        if (empty()) return r;
        for (int i = 0; i < 8; ++i)
            r.extend(m.point({(i & 1) ? max.x : min.x, (i & 2) ? max.y : min.y, (i & 4) ? max.z : min.z}));
        return r;
    }
};

// Bounds of b under an affine matrix with m(row, col) access (Arvo: the extent along
// each output axis is the sum of |m_ij| times the half extents), in the matrix's precision.
template <class M> Box transformedAffine(const Box &b, const M &m)
{
    if (b.empty()) return b;
    Box r;
    for (int i = 0; i < 3; ++i) {
        auto lo = m(i, 3), hi = m(i, 3);
        for (int j = 0; j < 3; ++j) {
            auto a = m(i, j) * b.min[j];
            auto c = m(i, j) * b.max[j];
            lo += std::min(a, c);
            hi += std::max(a, c);
        }
        r.min[i] = float(lo);
        r.max[i] = float(hi);
    }
    return r;
}

} // namespace vistaro::math
