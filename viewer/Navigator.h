#pragma once
// Camera navigation as plain maths: the widget turns mouse and keys into these
// calls and reads the camera back. World up is +Y (ISO/IEC 14772-1 §6.29: the
// avatar's up is +Y of the bound viewpoint's coordinate system).
#include <QMatrix4x4>
#include <QPointF>
#include <QQuaternion>
#include <QSizeF>
#include <QString>
#include <QVector3D>

#include <optional>

#include "math/Box.h"
#include "math/Ray.h"

namespace vistaro::viewer {

enum class NavType { Examine, Walk, Fly, None };

// "EXAMINE", "WALK", "FLY", "NONE" (case-insensitive); "ANY" and unknown names
// give nothing so the caller falls back to its own default.
std::optional<NavType> parseNavType(const QString &name);
QString navTypeName(NavType type);

using Box = math::Box;

// Where the eye is; fieldOfView is the smaller of the horizontal and vertical
// angles (§6.53).
struct ViewState {
    QVector3D position{0, 0, 10};
    QQuaternion orientation;
    float fieldOfView = 0.785398f;
};

ViewState lerpView(const ViewState &a, const ViewState &b, float t);

// NavigationInfo values that shape the camera (§6.29 defaults).
struct AvatarSettings {
    float speed = 1.0f;
    float collisionRadius = 0.25f;
    float height = 1.6f;
    float stepHeight = 0.75f;
    float visibilityLimit = 0.0f; // 0: unlimited
    bool fromWorld = false;       // a NavigationInfo gave these
};

struct ClipPlanes {
    float nearPlane;
    float farPlane;
};

class Navigator {
public:
    const ViewState &view() const { return m_view; }
    void setView(const ViewState &view);
    // Moves the eye only (collision corrections); a running transition goes on.
    void setPosition(const QVector3D &position) { m_view.position = position; }
    QVector3D center() const { return m_center; }
    void setCenter(const QVector3D &center) { m_center = center; }
    void setWorldBounds(const Box &bounds) { m_bounds = bounds; }
    const Box &worldBounds() const { return m_bounds; }
    void setAvatar(const AvatarSettings &avatar) { m_avatar = avatar; }
    const AvatarSettings &avatar() const { return m_avatar; }

    QVector3D forward() const;
    QVector3D up() const;
    QVector3D right() const;

    // Up of the bound viewpoint's coordinate system (world +Y unless its parents turn it).
    void setUpAxis(const QVector3D &up) { m_upAxis = up.lengthSquared() > 0 ? up.normalized() : QVector3D(0, 1, 0); }
    QVector3D upAxis() const { return m_upAxis; }

    // EXAMINE: orbit about the centre by the given angles (radians), yaw about the
    // up axis (so the horizon stays level) and pitch about the view's right axis,
    // stopping short of looking straight along the up axis.
    void orbit(float yaw, float pitch);
    // Moves toward the centre; factor < 1 closes in (distance *= factor).
    void dolly(float factor);
    // Slides eye and centre in the view plane, in world units.
    void pan(float rightward, float upward);
    // WALK moves on the horizontal plane, FLY along the view direction; both
    // turn about world up and look up/down about the view's right axis.
    void travel(NavType type, float forwardDistance, float turn, float pitch = 0.0f);
    // Eye placement that shows the whole box with the current orientation and field of
    // view in a viewport of this aspect (width / height); the first view of a world
    // without a Viewpoint and Home.
    ViewState fitted(const Box &box, float aspect = 1.0f) const;
    // Level orientation (no roll or pitch), turned about the centre (EXAMINE) or
    // about the eye itself.
    ViewState straightened(bool aboutCenter = true) const;

    // Starts an animated change of view; finished transitions are dropped.
    void startTransition(const ViewState &target, double now, double duration);
    // Advances a running transition to time now; true while it still runs.
    bool advance(double now);
    bool transitioning() const { return m_transition.has_value(); }
    void cancelTransition() { m_transition.reset(); }

    ClipPlanes clipPlanes() const;
    QMatrix4x4 viewMatrix() const;
    QMatrix4x4 projectionMatrix(float aspect) const;
    // Vertical angle for a viewport of this aspect (width / height).
    float verticalFieldOfView(float aspect) const;
    // The world ray through a pixel (origin on the near plane, direction to the
    // far plane, not normalised): what pointing-device sensors are picked with.
    using Ray = math::Ray;
    Ray pickRay(QPointF pixel, QSizeF viewport) const;

private:
    ViewState m_view;
    QVector3D m_center{0, 0, 0};
    QVector3D m_upAxis{0, 1, 0};
    Box m_bounds;
    AvatarSettings m_avatar;
    struct Transition {
        ViewState from, to;
        double start, duration;
    };
    std::optional<Transition> m_transition;
};

} // namespace vistaro::viewer
