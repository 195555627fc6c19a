/*
 * Turns pointer drags, wheel steps and held keys into camera moves on a Navigator. A press sets
 * the start point, each drag applies the movement since the previous one, and the release tells a
 * click from a drag. A left drag in Walk or Fly moves nothing by itself: it only records the
 * pointer, and advance steers from its offset to the press on each call.
 */
#include "NavigationInput.h"

#include <QtMath>

#include <algorithm>
#include <cmath>

namespace vistaro::viewer {

void NavigationInput::press(Qt::MouseButton button, QPoint pos)
{
    m_pressPos = m_lastPos = pos;
    m_dragged = false;
    // A second button pressed meanwhile restarts the offsets but does not take over the drag.
    if (m_dragButton == Qt::NoButton)
        m_dragButton = button;
}

void NavigationInput::drag(Navigator &nav, NavType type, QPoint pos, bool shift, QSize viewport)
{
    const QPoint delta = pos - m_lastPos;
    m_lastPos = pos;
    // An offset of (2, 1) still counts as a click, (2, 2) does not; once set, the flag stays even
    // if the pointer returns.
    if ((pos - m_pressPos).manhattanLength() > 3)
        m_dragged = true;
    const float h = float(std::max(viewport.height(), 1));
    const auto panBy = [&](QPoint px) {
        // One pixel moves as much as a pixel spans at the centre's distance.
        const float distance = std::max((nav.center() - nav.view().position).length(), 0.01f);
        const float aspect = float(viewport.width()) / h;
        // At distance 10 with a 90 degree field of view and 1000 pixels of height, a pixel is 2 *
        // 10 * 1 / 1000 = 0.02 units.
        const float perPixel = 2.0f * distance * std::tan(nav.verticalFieldOfView(aspect) / 2) / h;
        nav.pan(-float(px.x()) * perPixel, float(px.y()) * perPixel);
    };
    switch (type) {
    case NavType::Examine:
        if ((m_dragButton == Qt::LeftButton && shift) || m_dragButton == Qt::MiddleButton)
            panBy(delta);
        else if (m_dragButton == Qt::LeftButton)
            nav.orbit(-float(delta.x()) / h * float(M_PI), -float(delta.y()) / h * float(M_PI));
        else if (m_dragButton == Qt::RightButton)
            nav.dolly(std::pow(1.005f, float(delta.y())));
        break;
    case NavType::Walk:
    case NavType::Fly:
        if (m_dragButton == Qt::MiddleButton || (m_dragButton == Qt::RightButton && shift))
            panBy(delta);
        else if (m_dragButton == Qt::RightButton)
            nav.travel(type, 0, -float(delta.x()) / h * float(M_PI_2), -float(delta.y()) / h * float(M_PI_2));
        break;
    case NavType::None:
        break;
    }
}

bool NavigationInput::releaseDrag()
{
    m_dragButton = Qt::NoButton;
    return !m_dragged;
}

void NavigationInput::wheel(Navigator &nav, NavType type, float steps, float speed)
{
    nav.cancelTransition();
    // Powers let steps compound: two give 0.81, and two back undo them exactly.
    if (type == NavType::Examine)
        nav.dolly(std::pow(0.9f, steps));
    else if (type != NavType::None)
        nav.travel(type, steps * speed * 0.5f, 0);
}

NavigationInput::Motion NavigationInput::advance(Navigator &nav, NavType type, double dt, float speed,
                                                 QSize viewport) const
{
    Motion motion;
    const float turnRate = 1.0f; // radians per second at full deflection
    float forward = 0, turn = 0, pitch = 0;
    if (m_keys.contains(Qt::Key_Up)) forward += 1;
    if (m_keys.contains(Qt::Key_Down)) forward -= 1;
    if (m_keys.contains(Qt::Key_Left)) turn += 1;
    if (m_keys.contains(Qt::Key_Right)) turn -= 1;
    if (m_dragButton == Qt::LeftButton && type != NavType::Examine) {
        const QPoint off = m_lastPos - m_pressPos;
        // Offsets under 3 pixels count as rest. In a view 600 high, 75 pixels down gives 75 / 150
        // = 0.5, half speed backwards, added to what the keys ask for.
        const auto deflect = [](int px, int span) {
            return std::abs(px) < 3 ? 0.0f : std::clamp(float(px) / float(std::max(span, 1)), -1.0f, 1.0f);
        };
        forward -= deflect(off.y(), viewport.height() / 4);
        turn -= deflect(off.x(), viewport.width() / 2);
    }
    if (type == NavType::Examine) {
        if (turn != 0) nav.orbit(turn * turnRate * float(dt), 0);
        // The exponent carries the time, so two frames of 0.5 s scale by the same 0.5 as one of 1
        // s.
        if (forward != 0) nav.dolly(std::pow(0.5f, forward * float(dt)));
    } else if (type != NavType::None) {
        // Taken before travel moves the eye, so the caller has both ends of the move.
        motion.from = nav.view().position;
        nav.travel(type, forward * speed * float(dt), turn * turnRate * float(dt), pitch);
        motion.travelled = true;
        motion.speed = forward != 0 ? std::abs(forward * speed) : 0.0;
    }
    return motion;
}

} // namespace vistaro::viewer
