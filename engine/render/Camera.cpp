#include "render/Camera.h"

#include <algorithm>
#include <cmath>

namespace vistaro::render {

Camera Camera::fromAxisAngle(const QVector3D &position, const QVector3D &axis, float angleRadians,
                             float fieldOfView)
{
    Camera c;
    c.position = position;
    if (axis.lengthSquared() > 0.0f)
        c.orientation = QQuaternion::fromAxisAndAngle(axis.normalized(), angleRadians * 180.0f / float(M_PI));
    c.fieldOfView = fieldOfView;
    return c;
}

QMatrix4x4 Camera::viewMatrix() const
{
    QMatrix4x4 m;
    m.rotate(orientation.conjugated());
    m.translate(-position);
    return m;
}

QMatrix4x4 Camera::projectionMatrix(float aspect) const
{
    float fov = std::clamp(fieldOfView, 1e-4f, float(M_PI) - 1e-3f);
    // ISO/IEC 14772-1 Viewpoint: fieldOfView spans the smaller of width and height.
    float vertical = aspect >= 1.0f ? fov : 2.0f * std::atan(std::tan(fov * 0.5f) / aspect);
    QMatrix4x4 p;
    p.perspective(vertical * 180.0f / float(M_PI), aspect, zNear, zFar);
    return p;
}

QMatrix4x4 Camera::projectionMatrix(QSize viewport) const
{
    float aspect = viewport.height() > 0 ? float(viewport.width()) / float(viewport.height()) : 1.0f;
    return projectionMatrix(aspect);
}

void Camera::fitClipPlanes(const geometry::Bounds &bounds, float preferredNear, float farLimit)
{
    float fallbackNear = preferredNear > 0.0f ? preferredNear : 0.1f;
    if (bounds.empty()) {
        zNear = fallbackNear;
        zFar = farLimit > 0.0f ? farLimit : std::max(1000.0f, zNear * 10.0f);
        return;
    }
    QVector3D lo(bounds.min[0], bounds.min[1], bounds.min[2]);
    QVector3D hi(bounds.max[0], bounds.max[1], bounds.max[2]);
    QVector3D centre = (lo + hi) * 0.5f;
    float radius = std::max((hi - lo).length() * 0.5f, 1e-3f);
    float dist = (centre - position).length();
    float farPlane = (dist + radius) * 1.01f;
    if (farLimit > 0.0f) farPlane = std::min(farPlane, farLimit);
    float nearPlane = dist > radius ? (dist - radius) * 0.99f : fallbackNear;
    // A 24-bit depth buffer stays usable up to a far/near ratio of about 10^5.
    nearPlane = std::max(nearPlane, farPlane * 1e-5f);
    if (farPlane <= nearPlane * 1.01f) farPlane = nearPlane * 2.0f;
    zNear = nearPlane;
    zFar = farPlane;
}

} // namespace vistaro::render
