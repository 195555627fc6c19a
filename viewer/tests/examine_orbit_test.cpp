#include "Navigator.h"

#include <QtMath>

#include <gtest/gtest.h>

using namespace vistaro::viewer;

namespace {

Navigator examineAt(const QVector3D &eye, const QVector3D &center)
{
    Navigator nav;
    ViewState v;
    v.position = eye;
    // Aim at the centre so that what the centre looks like on screen is checkable.
    v.orientation = QQuaternion::rotationTo({0, 0, -1}, (center - eye).normalized());
    nav.setView(v);
    nav.setCenter(center);
    return nav;
}

} // namespace

TEST(ExamineOrbit, KeepsDistanceAndAimAtTheCentre)
{
    struct Case { float yaw, pitch; } cases[] = {
        {0.3f, 0.0f}, {0.0f, 0.7f}, {-2.5f, 1.4f}, {3.1f, -3.0f}, {0.0001f, 0.0f},
    };
    for (const Case &c : cases) {
        Navigator nav = examineAt({2, 3, 9}, {1, -1, 0.5f});
        const float before = (nav.view().position - nav.center()).length();
        // Many small steps, as a drag delivers them, must not drift either.
        for (int i = 0; i < 50; ++i)
            nav.orbit(c.yaw / 50, c.pitch / 50);
        const QVector3D toCenter = nav.center() - nav.view().position;
        EXPECT_NEAR(toCenter.length(), before, 1e-3f) << c.yaw << " " << c.pitch;
        EXPECT_NEAR(QVector3D::dotProduct(toCenter.normalized(), nav.forward()), 1.0f, 1e-4f)
            << c.yaw << " " << c.pitch;
    }
}

TEST(ExamineOrbit, YawTurnsAboutTheUpAxis)
{
    Navigator nav = examineAt({0, 0, 10}, {0, 0, 0});
    nav.orbit(float(M_PI / 2), 0);
    // A quarter turn about +Y moves the eye from +Z to +X, still looking at the centre.
    EXPECT_NEAR(nav.view().position.x(), 10.0f, 1e-4f);
    EXPECT_NEAR(nav.view().position.z(), 0.0f, 1e-4f);
    EXPECT_NEAR(nav.forward().x(), -1.0f, 1e-4f);
}

namespace {

// A left-button drag as the widget delivers it: a few pixels per move event, a turn of
// pi per viewport height.
void drag(Navigator &nav, int dx, int dy, float height = 400)
{
    const int steps = std::max({std::abs(dx), std::abs(dy), 1}) / 3 + 1;
    int doneX = 0, doneY = 0;
    for (int i = 1; i <= steps; ++i) {
        const int x = dx * i / steps, y = dy * i / steps;
        nav.orbit(-float(x - doneX) / height * float(M_PI), -float(y - doneY) / height * float(M_PI));
        doneX = x;
        doneY = y;
    }
}

// Angle of the horizon in the picture: how far the right axis leaves the level plane.
float rollDegrees(const Navigator &nav)
{
    return qRadiansToDegrees(std::asin(std::clamp(QVector3D::dotProduct(nav.right(), nav.upAxis()), -1.0f, 1.0f)));
}

} // namespace

TEST(ExamineOrbit, DragsKeepTheHorizonLevel)
{
    // Looking down on the centre from above and in front, as a Viewpoint often does; and
    // the same inside a Transform that tips the world's up axis.
    const QVector3D ups[] = {{0, 1, 0}, QQuaternion::fromAxisAndAngle(1, 0, 1, 40).rotatedVector({0, 1, 0})};
    struct Drag { int dx, dy; } drags[][3] = {
        {{120, 0}, {-120, 0}, {0, 0}},          // across and back
        {{120, 5}, {-120, -5}, {0, 0}},         // with the hand's wobble
        {{200, 150}, {-50, -300}, {400, 20}},   // round and round
        {{0, 900}, {300, 0}, {0, -900}},        // up over the top and down under
    };
    for (const QVector3D &up : ups)
        for (const auto &moves : drags) {
            Navigator nav;
            nav.setUpAxis(up);
            const QQuaternion tip = QQuaternion::rotationTo({0, 1, 0}, up);
            const QVector3D centre(1, 2, 3);
            const QVector3D eye = centre + tip.rotatedVector({0, 6, 8});
            nav.setView({eye, tip * QQuaternion::fromAxisAndAngle(1, 0, 0, -36.87f), 0.785398f});
            nav.setCenter(centre);
            for (const Drag &d : moves) {
                drag(nav, d.dx, d.dy);
                EXPECT_NEAR(rollDegrees(nav), 0.0f, 0.05f) << d.dx << "," << d.dy;
                // Never upside down: the top of the picture stays on the up side.
                EXPECT_GT(QVector3D::dotProduct(nav.up(), nav.upAxis()), 0.0f) << d.dx << "," << d.dy;
            }
        }
}

TEST(ExamineOrbit, AcrossAndBackReturnsToTheStart)
{
    Navigator nav;
    const ViewState start{{0, 6, 8}, QQuaternion::fromAxisAndAngle(1, 0, 0, -36.87f), 0.785398f};
    nav.setView(start);
    drag(nav, 120, 0);
    EXPECT_GT((nav.view().position - start.position).length(), 1.0f);
    drag(nav, -120, 0);
    EXPECT_LT((nav.view().position - start.position).length(), 1e-4f);
    EXPECT_NEAR(std::abs(QQuaternion::dotProduct(nav.view().orientation, start.orientation)), 1.0f, 1e-5f);
}

TEST(ExamineOrbit, PitchStopsShortOfThePole)
{
    Navigator nav = examineAt({0, 0, 10}, {0, 0, 0});
    nav.orbit(0, -3.0f); // far past looking straight down
    EXPECT_LT(nav.forward().y(), -0.99f);
    EXPECT_LT(nav.up().z(), 0.0f); // the far side at the top of the picture, not flipped over
    nav.orbit(0, 1.0f);
    EXPECT_NEAR(nav.forward().y(), -std::sin(float(M_PI_2) - 0.01f - 1.0f), 1e-3f);
}

TEST(ExamineOrbit, DollyClosesInAndBacksOutFromTheCentre)
{
    Navigator nav = examineAt({0, 0, 10}, {0, 0, 0});
    nav.dolly(0.5f);
    EXPECT_NEAR(nav.view().position.z(), 5.0f, 1e-4f);
    // Even at the centre itself a step back still moves the eye.
    nav.setView({QVector3D(0, 0, 0), QQuaternion(), 0.785f});
    nav.dolly(1.25f);
    EXPECT_GT(nav.view().position.z(), 0.0f);
}

TEST(ExamineOrbit, PanMovesEyeAndCentreTogether)
{
    Navigator nav = examineAt({0, 0, 10}, {0, 0, 0});
    nav.pan(2, -1);
    EXPECT_EQ(nav.center(), QVector3D(2, -1, 0));
    EXPECT_EQ(nav.view().position, QVector3D(2, -1, 10));
}
