#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// The engine's box and frustum rules (math/) for the renderer's Qt matrices and vectors.
#include <QMatrix4x4>
#include <QVector3D>

#include "geometry/Mesh.h"
#include "math/Frustum.h"

namespace vistaro::render {

inline float determinant3(const QMatrix4x4 &m)
{
    return m(0, 0) * (m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1)) - m(0, 1) * (m(1, 0) * m(2, 2) - m(1, 2) * m(2, 0)) +
           m(0, 2) * (m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0));
}

inline QVector3D boundsCentre(const geometry::Bounds &b)
{
    if (b.empty()) return {};
    const math::Vec3 c = b.center();
    return QVector3D(c.x, c.y, c.z);
}

geometry::Bounds transformBounds(const geometry::Bounds &b, const QMatrix4x4 &m);

// Squared distance from p to the box (0 inside).
inline float distanceSquared(const geometry::Bounds &b, const QVector3D &p)
{
    return b.distanceSquared({p.x(), p.y(), p.z()});
}

struct Frustum : math::Frustum {
    explicit Frustum(const QMatrix4x4 &viewProjection) : math::Frustum(fromViewProjection(viewProjection)) {}
};

} // namespace vistaro::render
