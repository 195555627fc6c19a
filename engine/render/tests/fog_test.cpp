// Fog blends towards its colour with distance (§4.14.4 fog interpolant).
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

TEST(Fog, LinearAndExponentialAtHalfTheVisibilityRange)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    struct Case {
        bool exponential;
        float f; // fraction of the object's own colour left at distance 10 of 20
    };
    for (Case c : {Case{false, 0.5f}, Case{true, std::exp(-1.0f)}}) {
        auto scene = std::make_shared<PreparedScene>();
        scene->items.push_back(item(quadMesh(-3, -3, 3, 3), 0)); // white, 10 units away
        scene->fog = Fog{QVector3D(1, 0, 0), c.exponential, 20.0f};
        r->setScene(scene);
        const int gb = int(std::lround(255 * c.f));
        EXPECT_LE(colorDistance(pixel(r->render(Camera{}), 16, 16), QColor(255, gb, gb)), 3)
            << (c.exponential ? "exponential" : "linear");
    }
    // Beyond the range only fog colour remains; the background is not fogged.
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(quadMesh(-1, -1, 1, 1), 0));
    scene->fog = Fog{QVector3D(1, 0, 0), false, 5.0f};
    r->setScene(scene);
    QImage img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 16, 16), QColor(255, 0, 0));
    EXPECT_EQ(pixel(img, 0, 0), QColor(0xC0, 0xDC, 0xC0));
}
