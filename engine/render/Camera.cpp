/*
 * Turns an eye position, orientation and field of view into view and projection matrices, and fits
 * the eye and clip planes to a bounding box. The fitting steps write into the camera and build on
 * each other: the eye is placed from the current orientation, the clip planes are measured from
 * that eye, and the projection matrix then reads those planes.
 */
#include "render/Camera.h"

#include "render/PreparedScene.h"

#include "render/ViewFit.h"

#include <algorithm>
#include <cmath>

namespace vistaro::render {

Camera Camera::fromViewpoint(const Viewpoint &vp)
{
    Camera c;
    c.position = vp.position;
    c.orientation = vp.orientation;
    c.fieldOfView = vp.fieldOfView;
    c.orthographic = vp.orthographic;
    c.extent = vp.extent;
    return c;
}

Camera Camera::fromAxisAngle(const QVector3D &position, const QVector3D &axis, float angleRadians,
                             float fieldOfView)
{
    Camera c;
    c.position = position;
    // A zero axis has no direction to normalise, so the orientation stays the identity.
    if (axis.lengthSquared() > 0.0f)
        c.orientation = QQuaternion::fromAxisAndAngle(axis.normalized(), angleRadians * 180.0f / float(M_PI));
    c.fieldOfView = fieldOfView;
    return c;
}

QMatrix4x4 Camera::viewMatrix() const
{
    QMatrix4x4 m;
    // The inverse of the camera's placement: a point is first moved by -position, then turned back
    // by the conjugate.
    m.rotate(orientation.conjugated());
    m.translate(-position);
    return m;
}

QMatrix4x4 Camera::projectionMatrix(float aspect) const
{
    if (orthographic) {
        float l = extent.x(), b = extent.y(), r = extent.z(), t = extent.w();
        // An empty or reversed range, or one with a NaN, falls back to -1..1, so w and h below are
        // never zero.
        if (!(r > l)) l = -1, r = 1;
        if (!(t > b)) b = -1, t = 1;
        // The whole extent stays in view: the other axis grows to the viewport's shape.
        const float w = r - l, h = t - b, cx = (l + r) / 2, cy = (b + t) / 2;
        const float a = aspect > 0 ? aspect : 1.0f;
        // Extent -1 -1 1 1 at aspect 2 gives hw 2, hh 1; at aspect 0.5 it gives hw 1, hh 2.
        const float hw = (w / h < a ? h * a : w) / 2, hh = (w / h < a ? h : w / a) / 2;
        QMatrix4x4 p;
        p.ortho(cx - hw, cx + hw, cy - hh, cy + hh, zNear, zFar);
        return p;
    }
    // Kept inside 0..pi, where the tangent of the half angle stays finite and positive.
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

namespace {

Vec3f plain(const QVector3D &v) { return {v.x(), v.y(), v.z()}; }

} // namespace

void Camera::frame(const geometry::Bounds &bounds, float aspect)
{
    const Vec3f eye = fittedEye(bounds, plain(forward()), plain(up()), fieldOfView, aspect);
    position = QVector3D(eye[0], eye[1], eye[2]);
}

void Camera::fitClipPlanes(const geometry::Bounds &bounds, float nearCap, float farLimit)
{
    // Depth is measured from the current position along the view direction, so call this again
    // after either changes.
    const DepthRange depth = fittedDepth(bounds, plain(position), plain(forward()), nearCap, farLimit);
    zNear = depth.nearPlane;
    zFar = depth.farPlane;
}

} // namespace vistaro::render
