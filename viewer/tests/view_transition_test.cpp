#include "Navigator.h"

#include <gtest/gtest.h>

using namespace vistaro::viewer;

TEST(ViewTransition, EndsExactlyOnTheTargetAndPassesBetween)
{
    Navigator nav;
    nav.setView({QVector3D(0, 0, 10), QQuaternion(), 0.785f});
    const ViewState target{QVector3D(4, 2, -6), QQuaternion::fromAxisAndAngle(0, 1, 0, 170), 0.4f};
    nav.startTransition(target, 100.0, 1.0);

    EXPECT_TRUE(nav.advance(100.5));
    const ViewState mid = nav.view();
    EXPECT_NEAR(mid.position.x(), 2.0f, 1e-4f);
    EXPECT_NEAR(mid.fieldOfView, (0.785f + 0.4f) / 2, 1e-4f);
    // Half of the shortest turn about Y.
    const float angle = 2 * std::acos(std::min(1.0f, std::abs(mid.orientation.scalar())));
    EXPECT_NEAR(angle, qDegreesToRadians(85.0f), 1e-3f);

    EXPECT_FALSE(nav.advance(101.2));
    EXPECT_FALSE(nav.transitioning());
    EXPECT_EQ(nav.view().position, target.position);
    EXPECT_EQ(nav.view().orientation, target.orientation);
    EXPECT_FLOAT_EQ(nav.view().fieldOfView, target.fieldOfView);
}

TEST(ViewTransition, ZeroDurationJumpsAndSetViewCancels)
{
    Navigator nav;
    const ViewState target{QVector3D(1, 1, 1), QQuaternion(), 0.5f};
    nav.startTransition(target, 0.0, 0.0);
    EXPECT_FALSE(nav.transitioning());
    EXPECT_EQ(nav.view().position, target.position);

    nav.startTransition({QVector3D(9, 9, 9), QQuaternion(), 0.5f}, 0.0, 1.0);
    nav.setView(target);
    EXPECT_FALSE(nav.advance(0.5));
    EXPECT_EQ(nav.view().position, target.position);
}
