#pragma once
// The user's keys, drags and wheel turned into camera motion on a Navigator: what the
// widget feeds in is Qt's input vocabulary, what comes out is the view's change, so the
// rules are checkable without a window or OpenGL.
#include "Navigator.h"

#include <QPoint>
#include <QSet>
#include <QSize>

namespace vistaro::viewer {

class NavigationInput {
public:
    // Arrow keys steer for as long as they are held.
    void hold(int key) { m_keys.insert(key); }
    // False when the key was not held.
    bool release(int key) { return m_keys.remove(key); }
    void releaseAll() { m_keys.clear(); }

    // A button goes down at pos; the first button held owns the drag.
    void press(Qt::MouseButton button, QPoint pos);
    // The pointer moved to pos while a button is held: EXAMINE orbits, pans and dollies,
    // WALK and FLY look about and pan. viewport: the view's size in the units of pos.
    void drag(Navigator &nav, NavType type, QPoint pos, bool shift, QSize viewport);
    // Ends the drag; true when the pointer stayed put (a click).
    bool releaseDrag();
    Qt::MouseButton dragButton() const { return m_dragButton; }

    // Wheel steps (120ths of a turn / 120): EXAMINE dollies, WALK and FLY travel.
    static void wheel(Navigator &nav, NavType type, float steps, float speed);

    // Motion that runs by itself between frames: held keys, and in WALK and FLY a left
    // drag whose offset from the press deflects like a joystick.
    struct Motion {
        bool travelled = false; // WALK or FLY moved the eye (it may need collision)
        QVector3D from;         // the eye before the move
        double speed = 0.0;     // world units per second along the view
    };
    Motion advance(Navigator &nav, NavType type, double dt, float speed, QSize viewport) const;
    // Whether advance() can move anything (the view keeps being drawn).
    bool moving(NavType type) const
    {
        return !m_keys.isEmpty() ||
               (m_dragButton == Qt::LeftButton && (type == NavType::Walk || type == NavType::Fly));
    }

private:
    QSet<int> m_keys;
    QPoint m_pressPos, m_lastPos;
    Qt::MouseButton m_dragButton = Qt::NoButton;
    bool m_dragged = false;
};

} // namespace vistaro::viewer
