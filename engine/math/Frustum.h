#pragma once
#include <array>

#include "math/Box.h"
#include "math/Vec.h"

namespace vistaro::math {

// Six planes (a, b, c, d with a*x + b*y + c*z + d >= 0 inside) of a view-projection matrix.
struct Frustum {
    std::array<Vec4, 6> planes;

    // Any 4x4 with m(row, col) access (Gribb and Hartmann's plane extraction).
    template <class M> static Frustum fromViewProjection(const M &m)
    {
        auto row = [&m](int r) { return Vec4{float(m(r, 0)), float(m(r, 1)), float(m(r, 2)), float(m(r, 3))}; };
        auto add = [](Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; };
        auto sub = [](Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; };
        const Vec4 r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
        return {{add(r3, r0), sub(r3, r0), add(r3, r1), sub(r3, r1), add(r3, r2), sub(r3, r2)}};
    }

    bool intersects(const Box &b) const
    {
        if (b.empty()) return false;
        for (const Vec4 &p : planes) {
            // The box corner furthest along the plane normal.
            float x = p.x >= 0 ? b.max.x : b.min.x;
            float y = p.y >= 0 ? b.max.y : b.min.y;
            float z = p.z >= 0 ? b.max.z : b.min.z;
            if (p.x * x + p.y * y + p.z * z + p.w < 0.0f) return false;
        }
        return true;
    }
};

} // namespace vistaro::math
