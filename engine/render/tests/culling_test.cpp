// solid / ccw back-face culling, including mirroring transforms.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

TEST(Culling, SolidHidesBackFacesAndCcwPicksTheFront)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    const Camera front;                                                      // at +Z looking -Z
    const Camera back = Camera::fromAxisAngle({0, 0, -10}, {0, 1, 0}, float(M_PI)); // at -Z looking +Z
    QMatrix4x4 mirror;
    mirror.scale(-1, 1, 1);
    struct Case {
        const char *name;
        bool solid, ccw;
        QMatrix4x4 transform;
        bool seenFromFront, seenFromBack;
    };
    const Case cases[] = {
        {"solid ccw", true, true, {}, true, false},
        {"solid cw", true, false, {}, false, true},
        {"two-sided", false, true, {}, true, true},
        {"solid ccw mirrored", true, true, mirror, true, false},
    };
    const QColor bg(0xC0, 0xDC, 0xC0);
    for (const Case &c : cases) {
        auto mesh = quadMesh(-2, -2, 2, 2);
        mesh->solid = c.solid;
        mesh->ccw = c.ccw;
        auto scene = std::make_shared<PreparedScene>();
        scene->items.push_back(item(mesh, 0, c.transform));
        r->setScene(scene);
        EXPECT_EQ(pixel(r->render(front), 16, 16) != bg, c.seenFromFront) << c.name;
        EXPECT_EQ(pixel(r->render(back), 16, 16) != bg, c.seenFromBack) << c.name;
    }
}

TEST(Culling, TwoSidedLightingUsesTheFacingSide)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    auto mesh = quadMesh(-2, -2, 2, 2);
    mesh->solid = false;
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(lit(Material{}));
    scene->items.push_back(item(mesh, 1));
    r->setScene(scene);
    const Camera back = Camera::fromAxisAngle({0, 0, -10}, {0, 1, 0}, float(M_PI));
    // The headlight hits the back face head on; its normal is flipped towards the viewer.
    EXPECT_LE(colorDistance(pixel(r->render(back), 16, 16), QColor(204, 204, 204)), 2);
}
