#include "Navigator.h"

#include <gtest/gtest.h>

using namespace vistaro::viewer;

TEST(WalkFly, WalkKeepsTheHeightWhereverTheEyeLooks)
{
    const QQuaternion looks[] = {
        QQuaternion(),
        QQuaternion::fromAxisAndAngle(1, 0, 0, -40),  // down
        QQuaternion::fromAxisAndAngle(1, 0, 0, -90),  // straight down
        QQuaternion::fromAxisAndAngle(1, 0, 0, 90),   // straight up
        QQuaternion::fromEulerAngles(30, 120, 15),
    };
    for (const QQuaternion &q : looks) {
        Navigator nav;
        nav.setView({QVector3D(1, 1.6f, 5), q, 0.785f});
        nav.travel(NavType::Walk, 3.0f, 0.2f, 0.1f);
        nav.travel(NavType::Walk, -1.0f, -0.5f);
        EXPECT_FLOAT_EQ(nav.view().position.y(), 1.6f);
        const QVector3D moved = nav.view().position - QVector3D(1, 1.6f, 5);
        EXPECT_GT(moved.length(), 1.0f);
    }
}

TEST(WalkFly, FlyMovesAlongTheViewDirection)
{
    Navigator nav;
    nav.setView({QVector3D(0, 0, 0), QQuaternion::fromAxisAndAngle(1, 0, 0, 30), 0.785f});
    const QVector3D f = nav.forward();
    nav.travel(NavType::Fly, 2.0f, 0);
    EXPECT_LT((nav.view().position - f * 2.0f).length(), 1e-5f);
    EXPECT_GT(nav.view().position.y(), 0.9f);
    // EXAMINE and NONE never travel.
    nav.travel(NavType::None, 5.0f, 1.0f);
    nav.travel(NavType::Examine, 5.0f, 1.0f);
    EXPECT_LT((nav.view().position - f * 2.0f).length(), 1e-5f);
}

TEST(WalkFly, StraightenLevelsTheViewAboutTheCentre)
{
    Navigator nav;
    nav.setView({QVector3D(0, 0, 10), QQuaternion(), 0.785f});
    nav.orbit(0.4f, 0.9f);
    nav.orbit(0.0f, 0.0f);
    nav.setView({nav.view().position, nav.view().orientation * QQuaternion::fromAxisAndAngle(0, 0, 1, 25),
                 0.785f});
    const float distance = nav.view().position.length();
    nav.setView(nav.straightened());
    EXPECT_NEAR(nav.up().y(), 1.0f, 1e-5f);
    EXPECT_NEAR(nav.forward().y(), 0.0f, 1e-5f);
    EXPECT_NEAR(nav.view().position.length(), distance, 1e-3f);

    // Walkers straighten where they stand.
    nav.setView({QVector3D(1, 1.6f, 4), QQuaternion::fromEulerAngles(20, 40, 10), 0.785f});
    const ViewState level = nav.straightened(false);
    EXPECT_EQ(level.position, QVector3D(1, 1.6f, 4));
    EXPECT_NEAR(level.orientation.rotatedVector({0, 1, 0}).y(), 1.0f, 1e-5f);
}

TEST(WalkFly, NavigationTypeNames)
{
    EXPECT_EQ(parseNavType(" walk "), NavType::Walk);
    EXPECT_EQ(parseNavType("FLY"), NavType::Fly);
    EXPECT_EQ(parseNavType("Examine"), NavType::Examine);
    EXPECT_EQ(parseNavType("NONE"), NavType::None);
    EXPECT_FALSE(parseNavType("ANY"));
    EXPECT_FALSE(parseNavType("SWIM"));
}
