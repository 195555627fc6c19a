#include "Navigator.h"

#include "render/ViewFit.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace vistaro::viewer {

namespace {

QQuaternion aboutAxis(const QVector3D &axis, float radians)
{
    return QQuaternion::fromAxisAndAngle(axis, qRadiansToDegrees(radians));
}

// Turning the eye about the centre keeps what is at the centre in place.
void turnAbout(ViewState &view, const QVector3D &center, const QQuaternion &turn)
{
    view.position = center + turn.rotatedVector(view.position - center);
    view.orientation = (turn * view.orientation).normalized();
}

render::Vec3f plain(const QVector3D &v) { return {v.x(), v.y(), v.z()}; }

} // namespace

std::optional<NavType> parseNavType(const QString &name)
{
    const QString n = name.trimmed().toUpper();
    if (n == QLatin1String("EXAMINE")) return NavType::Examine;
    if (n == QLatin1String("WALK")) return NavType::Walk;
    if (n == QLatin1String("FLY")) return NavType::Fly;
    if (n == QLatin1String("NONE")) return NavType::None;
    return std::nullopt;
}

QString navTypeName(NavType type)
{
    switch (type) {
    case NavType::Examine: return QStringLiteral("EXAMINE");
    case NavType::Walk: return QStringLiteral("WALK");
    case NavType::Fly: return QStringLiteral("FLY");
    case NavType::None: return QStringLiteral("NONE");
    }
    return {};
}

ViewState lerpView(const ViewState &a, const ViewState &b, float t)
{
    ViewState v;
    v.position = a.position + (b.position - a.position) * t;
    v.orientation = QQuaternion::slerp(a.orientation, b.orientation, t).normalized();
    v.fieldOfView = a.fieldOfView + (b.fieldOfView - a.fieldOfView) * t;
    return v;
}

void Navigator::setView(const ViewState &view)
{
    m_view = view;
    m_view.orientation.normalize();
    m_transition.reset();
}

QVector3D Navigator::forward() const { return m_view.orientation.rotatedVector({0, 0, -1}); }
QVector3D Navigator::up() const { return m_view.orientation.rotatedVector({0, 1, 0}); }
QVector3D Navigator::right() const { return m_view.orientation.rotatedVector({1, 0, 0}); }

void Navigator::orbit(float yaw, float pitch)
{
    // Turning about the up axis never tilts the right axis out of the level plane, and
    // the pitch turns about the right axis itself: no roll builds up over a drag. The
    // pitch stops before the pole, past which the picture would stand on its head.
    const float limit = float(M_PI_2) - 0.01f;
    const float elevation = std::asin(std::clamp(QVector3D::dotProduct(forward(), m_upAxis), -1.0f, 1.0f));
    const float raised = std::clamp(elevation + pitch, std::min(-limit, elevation), std::max(limit, elevation));
    const QQuaternion turn = aboutAxis(m_upAxis, yaw) * aboutAxis(right(), raised - elevation);
    turnAbout(m_view, m_center, turn);
}

void Navigator::dolly(float factor)
{
    const float distance = (m_center - m_view.position).length();
    // A floor so the eye can always back out again from the centre.
    const float step = std::max(distance, 1e-3f) * (1.0f - factor);
    m_view.position += forward() * step;
}

void Navigator::pan(float rightward, float upward)
{
    const QVector3D shift = right() * rightward + up() * upward;
    m_view.position += shift;
    m_center += shift;
}

void Navigator::travel(NavType type, float forwardDistance, float turn, float pitch)
{
    if (type == NavType::None || type == NavType::Examine)
        return;
    QVector3D direction = forward();
    if (type == NavType::Walk) {
        direction.setY(0);
        if (direction.lengthSquared() < 1e-8f) {
            // Looking straight down or up: the top of the screen is the way ahead.
            const QVector3D u = up();
            direction = QVector3D(u.x(), 0, u.z()) * (forward().y() < 0 ? 1.0f : -1.0f);
        }
        direction.normalize();
    }
    m_view.position += direction * forwardDistance;
    if (turn != 0.0f)
        m_view.orientation = (aboutAxis({0, 1, 0}, turn) * m_view.orientation).normalized();
    if (pitch != 0.0f)
        m_view.orientation = (m_view.orientation * aboutAxis({1, 0, 0}, pitch)).normalized();
}

ViewState Navigator::fitted(const Box &box, float aspect) const
{
    ViewState v = m_view;
    if (box.empty())
        return v;
    const render::Vec3f eye = render::fittedEye(box, plain(forward()), plain(up()), v.fieldOfView, aspect);
    v.position = QVector3D(eye[0], eye[1], eye[2]);
    return v;
}

ViewState Navigator::straightened(bool aboutCenter) const
{
    ViewState v = m_view;
    const QVector3D f = forward();
    QVector3D level(f.x(), 0, f.z());
    if (level.lengthSquared() < 1e-8f) {
        const QVector3D u = up();
        level = QVector3D(u.x(), 0, u.z()) * (f.y() < 0 ? 1.0f : -1.0f);
    }
    if (level.lengthSquared() < 1e-8f)
        level = QVector3D(0, 0, -1);
    level.normalize();
    const float yaw = std::atan2(-level.x(), -level.z());
    const QQuaternion target = aboutAxis({0, 1, 0}, yaw);
    v.orientation = m_view.orientation;
    turnAbout(v, aboutCenter ? m_center : m_view.position, target * m_view.orientation.conjugated());
    v.orientation = target; // exact, free of the rounding of the composed turn
    return v;
}

void Navigator::startTransition(const ViewState &target, double now, double duration)
{
    if (duration <= 0.0) {
        m_view = target;
        m_transition.reset();
        return;
    }
    m_transition = Transition{m_view, target, now, duration};
}

bool Navigator::advance(double now)
{
    if (!m_transition)
        return false;
    const double t = (now - m_transition->start) / m_transition->duration;
    if (t >= 1.0) {
        m_view = m_transition->to;
        m_transition.reset();
        return false;
    }
    const float s = float(std::clamp(t, 0.0, 1.0));
    m_view = lerpView(m_transition->from, m_transition->to, s * s * (3.0f - 2.0f * s));
    return true;
}

ClipPlanes Navigator::clipPlanes() const
{
    // §6.29: the near plane at no more than half the avatar's collision radius.
    const float nearCap = m_avatar.fromWorld && m_avatar.collisionRadius > 0.0f ? m_avatar.collisionRadius * 0.5f : 0.0f;
    const render::DepthRange depth = render::fittedDepth(m_bounds, plain(m_view.position), plain(forward()),
                                                         nearCap, m_avatar.visibilityLimit);
    return {depth.nearPlane, depth.farPlane};
}

QMatrix4x4 Navigator::viewMatrix() const
{
    QMatrix4x4 m;
    m.rotate(m_view.orientation.conjugated());
    m.translate(-m_view.position);
    return m;
}

float Navigator::verticalFieldOfView(float aspect) const
{
    const float fov = std::clamp(m_view.fieldOfView, 0.01f, 3.1f);
    if (aspect >= 1.0f || aspect <= 0.0f)
        return fov;
    return 2.0f * std::atan(std::tan(fov * 0.5f) / aspect);
}

QMatrix4x4 Navigator::projectionMatrix(float aspect) const
{
    const ClipPlanes clip = clipPlanes();
    QMatrix4x4 m;
    m.perspective(qRadiansToDegrees(verticalFieldOfView(aspect)), aspect > 0 ? aspect : 1.0f,
                  clip.nearPlane, clip.farPlane);
    return m;
}

} // namespace vistaro::viewer

namespace vistaro::viewer {

Navigator::Ray Navigator::pickRay(QPointF pixel, QSizeF viewport) const
{
    const float w = float(std::max(viewport.width(), 1.0)), h = float(std::max(viewport.height(), 1.0));
    const float x = 2.0f * float(pixel.x()) / w - 1.0f;
    const float y = 1.0f - 2.0f * float(pixel.y()) / h;
    const QMatrix4x4 inverse = (projectionMatrix(w / h) * viewMatrix()).inverted();
    const QVector3D nearPoint = inverse.map(QVector3D(x, y, -1.0f));
    const QVector3D farPoint = inverse.map(QVector3D(x, y, 1.0f));
    const QVector3D d = farPoint - nearPoint;
    return {{nearPoint.x(), nearPoint.y(), nearPoint.z()}, {d.x(), d.y(), d.z()}};
}

} // namespace vistaro::viewer
