#include "Navigator.h"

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

TEST(ExamineOrbit, YawTurnsAboutTheViewUpAxis)
{
    Navigator nav = examineAt({0, 0, 10}, {0, 0, 0});
    nav.orbit(float(M_PI / 2), 0);
    // A quarter turn about +Y moves the eye from +Z to +X, still looking at the centre.
    EXPECT_NEAR(nav.view().position.x(), 10.0f, 1e-4f);
    EXPECT_NEAR(nav.view().position.z(), 0.0f, 1e-4f);
    EXPECT_NEAR(nav.forward().x(), -1.0f, 1e-4f);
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
