#pragma once
// Small geometric helpers shared by batching, culling and traversal.
#include <QMatrix4x4>
#include <QVector3D>
#include <QVector4D>

#include <array>

#include "geometry/Mesh.h"

namespace vistaro::render {

inline float determinant3(const QMatrix4x4 &m)
{
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

inline QVector3D boundsCentre(const geometry::Bounds &b)
{
    if (b.empty()) return {};
    return QVector3D((b.min[0] + b.max[0]) * 0.5f, (b.min[1] + b.max[1]) * 0.5f, (b.min[2] + b.max[2]) * 0.5f);
}

geometry::Bounds transformBounds(const geometry::Bounds &b, const QMatrix4x4 &m);

// Squared distance from p to the box (0 inside).
float distanceSquared(const geometry::Bounds &b, const QVector3D &p);

// Six planes (a, b, c, d with a*x + b*y + c*z + d >= 0 inside) of a view-projection matrix.
struct Frustum {
    std::array<QVector4D, 6> planes;
    explicit Frustum(const QMatrix4x4 &viewProjection);
    bool intersects(const geometry::Bounds &b) const;
};

} // namespace vistaro::render
