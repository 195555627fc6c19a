#pragma once
// Viewer camera in VRML terms: a Viewpoint's position/orientation plus clip planes.
#include <QMatrix4x4>
#include <QQuaternion>
#include <QSize>
#include <QVector3D>
#include <QVector4D>

#include "geometry/Mesh.h"

namespace vistaro::render {

struct Viewpoint;

struct Camera {
    QVector3D position{0.0f, 0.0f, 10.0f};
    QQuaternion orientation; // rotates the default view direction (0 0 -1), up (0 1 0)
    float fieldOfView = 0.785398f; // radians, applied to the smaller viewport dimension
    // Parallel projection (X3D OrthoViewpoint) over -x -y +x +y in view units, widened
    // along one axis to the viewport's aspect; fieldOfView is then unused.
    bool orthographic = false;
    QVector4D extent{-1, -1, 1, 1};
    float zNear = 0.125f;
    float zFar = 1000.0f;

    static Camera fromAxisAngle(const QVector3D &position, const QVector3D &axis, float angleRadians,
                                float fieldOfView = 0.785398f);
    // The view from a prepared Viewpoint (near and far left at their defaults).
    static Camera fromViewpoint(const Viewpoint &vp);

    QVector3D forward() const { return orientation.rotatedVector(QVector3D(0, 0, -1)); }
    QVector3D up() const { return orientation.rotatedVector(QVector3D(0, 1, 0)); }
    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projectionMatrix(float aspect) const;
    QMatrix4x4 projectionMatrix(QSize viewport) const;

    // Places the eye, orientation and field of view kept, so that all of `bounds` is in view
    // (render/ViewFit.h); an empty box puts it at 0 0 10.
    void frame(const geometry::Bounds &bounds, float aspect);
    // Chooses near/far so that `bounds` fits the view volume with usable depth precision.
    // nearCap > 0 (half the avatar's collision radius) keeps the near plane no farther;
    // farLimit > 0 (NavigationInfo.visibilityLimit) caps the far plane.
    void fitClipPlanes(const geometry::Bounds &bounds, float nearCap = 0.0f, float farLimit = 0.0f);
};

} // namespace vistaro::render
