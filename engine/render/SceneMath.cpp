#include "render/SceneMath.h"

#include <algorithm>
#include <cmath>

namespace vistaro::render {

geometry::Bounds transformBounds(const geometry::Bounds &b, const QMatrix4x4 &m)
{
    if (b.empty() || m.isIdentity()) return b;
    // Arvo: the extent along each output axis is the sum of |m_ij| * half extents.
    geometry::Bounds r;
    for (int i = 0; i < 3; ++i) {
        float lo = m(i, 3), hi = m(i, 3);
        for (int j = 0; j < 3; ++j) {
            float a = m(i, j) * b.min[std::size_t(j)];
            float c = m(i, j) * b.max[std::size_t(j)];
            lo += std::min(a, c);
            hi += std::max(a, c);
        }
        r.min[std::size_t(i)] = lo;
        r.max[std::size_t(i)] = hi;
    }
    return r;
}

float distanceSquared(const geometry::Bounds &b, const QVector3D &p)
{
    float d = 0.0f;
    for (int i = 0; i < 3; ++i) {
        float v = p[i];
        if (v < b.min[std::size_t(i)]) d += (b.min[std::size_t(i)] - v) * (b.min[std::size_t(i)] - v);
        else if (v > b.max[std::size_t(i)]) d += (v - b.max[std::size_t(i)]) * (v - b.max[std::size_t(i)]);
    }
    return d;
}

Frustum::Frustum(const QMatrix4x4 &m)
{
    const QVector4D r0 = m.row(0), r1 = m.row(1), r2 = m.row(2), r3 = m.row(3);
    planes = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
}

bool Frustum::intersects(const geometry::Bounds &b) const
{
    if (b.empty()) return false;
    for (const QVector4D &p : planes) {
        // The box corner furthest along the plane normal.
        float x = p.x() >= 0 ? b.max[0] : b.min[0];
        float y = p.y() >= 0 ? b.max[1] : b.min[1];
        float z = p.z() >= 0 ? b.max[2] : b.min[2];
        if (p.x() * x + p.y() * y + p.z() * z + p.w() < 0.0f) return false;
    }
    return true;
}

} // namespace vistaro::render
