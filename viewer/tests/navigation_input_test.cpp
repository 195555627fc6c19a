// Keys held, drags and the navigation type turned into the camera's motion.
#include "NavigationInput.h"

#include <QtMath>

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>

using namespace vistaro::viewer;

namespace {

// With a height of 300, a 75 pixel drag is a quarter of the height and a 150 pixel one half of it;
// the angles and speeds expected below are worked out from this size.
const QSize Viewport(400, 300);
const QPoint Press(200, 150);
// Ten units from the centre, looking down at it from 30 degrees above.
const QVector3D Eye(0, 5, 10 * std::cos(qDegreesToRadians(30.0f)));
// Pitched down 30 degrees, the view direction (0, 0, -1) becomes (0, -0.5, -0.866), which points
// from Eye straight at the origin. The centre therefore lies on the view axis, so examining can
// orbit and dolly about it without recentring the view first.
const QQuaternion Look = QQuaternion::fromAxisAndAngle(1, 0, 0, -30);
constexpr float Fov = 0.785f;

// Gives a case its own navigator, so no motion carries over from the case before. The centre is
// set because the Examine cases orbit and dolly about it.
Navigator start()
{
    Navigator nav;
    nav.setView({Eye, Look, Fov});
    nav.setCenter({0, 0, 0});
    return nav;
}

// The yaw multiplies from the left, so it turns about the world's vertical axis and keeps the 30
// degree pitch; on the right it would turn about the camera's tilted up axis and roll the view.
// Positive angles turn left.
QQuaternion yawed(float radians) { return QQuaternion::fromAxisAndAngle(0, 1, 0, qRadiansToDegrees(radians)) * Look; }

// Rotating the position alone is enough because the centre is the origin. Paired with yawed() of
// the same angle, the centre stays in the middle of the view.
QVector3D orbitedEye(float radians) { return QQuaternion::fromAxisAndAngle(0, 1, 0, qRadiansToDegrees(radians)).rotatedVector(Eye); }

// The width of a pixel at the centre's distance (the vertical angle is the smaller one here).
float pixelSpan() { return 2.0f * 10.0f * std::tan(Fov / 2) / float(Viewport.height()); }

void expectView(const Navigator &nav, const QVector3D &position, const QQuaternion &orientation, const std::string &what)
{
    EXPECT_LT((nav.view().position - position).length(), 1e-3f)
        << what << ": eye at " << nav.view().position.x() << ' ' << nav.view().position.y() << ' '
        << nav.view().position.z();
    // A quaternion and its negative are the same rotation, hence the absolute value. The dot
    // product is the cosine of half the angle between the two, so this bound allows about 0.0028
    // radians, or 0.16 degrees.
    EXPECT_GT(std::abs(QQuaternion::dotProduct(nav.view().orientation.normalized(), orientation.normalized())),
              1.0f - 1e-6f)
        << what;
}

} // namespace

// Distances are speed times dt: 2 units a second for 0.5 s is 1 unit. Turning runs at 1 radian a
// second, so 0.5 s gives 0.5. A left drag acts like a joystick: 75 of 300 pixels up is already
// full speed, while a full turn takes 200 of 400 pixels sideways. Examine scales the distance
// instead, from 10 to 5 or to 20 in one second.
TEST(NavigationInput, HeldKeysAndJoystickDragsMoveOverTime)
{
    // About (0, -0.5, -0.866): flying 1.5 units along it also sinks 0.75, where walking leaves the
    // height at 5.
    const QVector3D forward = Look.rotatedVector({0, 0, -1});
    struct Case {
        const char *what;
        std::initializer_list<int> keys;
        QPoint leftDragTo; // a left button held from Press to here; Press: none
        NavType type;
        double dt;
        float speed;
        QVector3D eye;
        QQuaternion orientation;
        // True for Walk and Fly even when the eye stays put, as when keys cancel or dt is 0; false
        // for Examine and None.
        bool travelled;
        // The size of the speed ahead or back, without a sign: walking back reports 2.0 too.
        // Turning adds nothing to it, and it does not depend on dt, so a step of no time still
        // reports 2.0.
        double reportedSpeed;
    } cases[] = {
        {"walk ahead stays level", {Qt::Key_Up}, Press, NavType::Walk, 0.5, 2.0f, Eye + QVector3D(0, 0, -1), Look, true, 2.0},
        {"walk back", {Qt::Key_Down}, Press, NavType::Walk, 0.5, 2.0f, Eye + QVector3D(0, 0, 1), Look, true, 2.0},
        {"ahead and back cancel", {Qt::Key_Up, Qt::Key_Down}, Press, NavType::Walk, 0.5, 2.0f, Eye, Look, true, 0.0},
        {"walk turns left", {Qt::Key_Left}, Press, NavType::Walk, 0.5, 2.0f, Eye, yawed(0.5f), true, 0.0},
        {"fly turns right", {Qt::Key_Right}, Press, NavType::Fly, 0.25, 2.0f, Eye, yawed(-0.25f), true, 0.0},
        {"fly follows the view down", {Qt::Key_Up}, Press, NavType::Fly, 1.0, 1.5f, Eye + forward * 1.5f, Look, true, 1.5},
        {"drag up a quarter height is full ahead", {}, Press + QPoint(0, -75), NavType::Walk, 0.5, 2.0f,
         Eye + QVector3D(0, 0, -1), Look, true, 2.0},
        {"deflection stops at full", {}, Press + QPoint(0, -290), NavType::Fly, 0.5, 2.0f, Eye + forward, Look, true, 2.0},
        {"drag sideways half the width turns fully", {}, Press + QPoint(200, 0), NavType::Walk, 0.5, 2.0f, Eye,
         yawed(-0.5f), true, 0.0},
        {"a drag inside the dead zone stands", {}, Press + QPoint(2, -2), NavType::Walk, 0.5, 2.0f, Eye, Look, true, 0.0},
        {"examine closes in by half a second", {Qt::Key_Up}, Press, NavType::Examine, 1.0, 2.0f, Eye * 0.5f, Look, false, 0.0},
        {"examine backs out", {Qt::Key_Down}, Press, NavType::Examine, 1.0, 2.0f, Eye * 2.0f, Look, false, 0.0},
        {"examine orbits the centre", {Qt::Key_Left}, Press, NavType::Examine, 0.5, 2.0f, orbitedEye(0.5f), yawed(0.5f),
         false, 0.0},
        {"examine ignores a left drag's offset", {}, Press + QPoint(100, -100), NavType::Examine, 0.5, 2.0f, Eye, Look,
         false, 0.0},
        {"none never moves", {Qt::Key_Up, Qt::Key_Left}, Press + QPoint(0, -75), NavType::None, 0.5, 2.0f, Eye, Look,
         false, 0.0},
        {"no time, no motion", {Qt::Key_Up, Qt::Key_Left}, Press, NavType::Fly, 0.0, 2.0f, Eye, Look, true, 2.0},
    };
    for (const Case &c : cases) {
        Navigator nav = start();
        NavigationInput input;
        for (const int key : c.keys)
            input.hold(key);
        // Press itself stands for no drag, so those cases never press a button.
        if (c.leftDragTo != Press) {
            input.press(Qt::LeftButton, Press);
            input.drag(nav, NavType::None, c.leftDragTo, false, Viewport); // only the offset, no move of its own
        }
        // A held key counts as moving under every type, even None, where advance() then leaves the
        // view alone. A left drag counts only for Walk and Fly, since in Examine it acts as the
        // pointer moves and not over time.
        EXPECT_EQ(input.moving(c.type), c.keys.size() > 0 || (c.leftDragTo != Press && (c.type == NavType::Walk ||
                                                                                       c.type == NavType::Fly)))
            << c.what;
        const NavigationInput::Motion m = input.advance(nav, c.type, c.dt, c.speed, Viewport);
        expectView(nav, c.eye, c.orientation, c.what);
        EXPECT_EQ(m.travelled, c.travelled) << c.what;
        EXPECT_DOUBLE_EQ(m.speed, c.reportedSpeed) << c.what;
        // The start of the step is compared exactly, because it should be the untouched eye
        // position from before the move. Without travel it is not checked.
        if (m.travelled) {
            EXPECT_EQ(m.from, Eye) << c.what;
        }
    }
}

// Orbiting turns pi radians per viewport height, so 150 of 300 pixels gives pi / 2; looking about
// turns half as fast, giving pi / 4. A dolly multiplies the distance by 1.005 per pixel downwards,
// about 1.65 times for 100 pixels. A pan moves the eye against the pointer, so the scene follows
// it: 30 pixels at about 0.0276 units each is 0.83 units.
TEST(NavigationInput, DragsMoveAsThePointerGoes)
{
    // The pitch is about the x axis, so right is unchanged by it, while up leans forward to about
    // (0, 0.866, -0.5).
    const QVector3D right(1, 0, 0), up = Look.rotatedVector({0, 1, 0});
    struct Case {
        const char *what;
        Qt::MouseButton button;
        bool shift;
        QPoint to;
        NavType type;
        QVector3D eye;
        QQuaternion orientation;
        // Whether the release still counts as a click. The limit is on the two offsets added
        // together: (2, 1) makes 3 and passes, (2, 2) makes 4 and does not.
        bool click;
    } cases[] = {
        {"examine left orbits half a turn per height", Qt::LeftButton, false, Press + QPoint(150, 0), NavType::Examine,
         orbitedEye(-float(M_PI) / 2), yawed(-float(M_PI) / 2), false},
        {"examine right dollies out", Qt::RightButton, false, Press + QPoint(0, 100), NavType::Examine,
         Eye * std::pow(1.005f, 100.0f), Look, false},
        {"examine middle pans", Qt::MiddleButton, false, Press + QPoint(30, 0), NavType::Examine,
         Eye - right * 30.0f * pixelSpan(), Look, false},
        {"examine shift left pans", Qt::LeftButton, true, Press + QPoint(0, 30), NavType::Examine,
         Eye + up * 30.0f * pixelSpan(), Look, false},
        {"walk right looks about", Qt::RightButton, false, Press + QPoint(150, 0), NavType::Walk, Eye,
         yawed(-float(M_PI) / 4), false},
        {"walk left steers only over time", Qt::LeftButton, false, Press + QPoint(100, -100), NavType::Walk, Eye, Look,
         false},
        {"fly shift right pans", Qt::RightButton, true, Press + QPoint(-30, 0), NavType::Fly,
         Eye + right * 30.0f * pixelSpan(), Look, false},
        {"none stands", Qt::LeftButton, false, Press + QPoint(150, 40), NavType::None, Eye, Look, false},
        {"three pixels are still a click", Qt::RightButton, false, Press + QPoint(2, 1), NavType::None, Eye, Look, true},
        {"four are a drag", Qt::RightButton, false, Press + QPoint(2, 2), NavType::None, Eye, Look, false},
    };
    for (const Case &c : cases) {
        Navigator nav = start();
        NavigationInput input;
        input.press(c.button, Press);
        input.press(Qt::MiddleButton, Press); // a second button leaves the drag to the first
        EXPECT_EQ(input.dragButton(), c.button) << c.what;
        // In two moves: each moves by its own step.
        input.drag(nav, c.type, (Press + c.to) / 2, c.shift, Viewport);
        // The second step starts from the midpoint and not from Press. For the dolly the two
        // halves multiply, 1.005^50 twice, to the same 1.005^100 as one move; measuring from Press
        // again would overshoot.
        input.drag(nav, c.type, c.to, c.shift, Viewport);
        expectView(nav, c.eye, c.orientation, c.what);
        EXPECT_EQ(input.releaseDrag(), c.click) << c.what;
        // Releasing also clears the button, so a later press can begin a new drag.
        EXPECT_EQ(input.dragButton(), Qt::NoButton) << c.what;
    }
}

TEST(NavigationInput, WheelDolliesOrTravelsAndStopsATransition)
{
    Navigator nav = start();
    // The transition heads for (5, 5, 5) but is never advanced, so the view is still at Eye when
    // the wheel turns and the expected result can be reckoned from there.
    nav.startTransition({QVector3D(5, 5, 5), QQuaternion(), Fov}, 0.0, 1.0);
    NavigationInput::wheel(nav, NavType::Examine, 1.0f, 2.0f);
    EXPECT_FALSE(nav.transitioning());
    // One step forward takes a tenth off the distance to the centre, from 10 to 9.
    expectView(nav, Eye * 0.9f, Look, "examine wheel");

    nav = start();
    NavigationInput::wheel(nav, NavType::Walk, -2.0f, 3.0f);
    // A step is worth half a second of travel: 2 steps back at speed 3 make 3 units. The height
    // stays at 5, as when walking with the keys.
    expectView(nav, Eye + QVector3D(0, 0, 3), Look, "walk wheel back");

    nav = start();
    NavigationInput::wheel(nav, NavType::None, 4.0f, 3.0f);
    expectView(nav, Eye, Look, "none");
}
