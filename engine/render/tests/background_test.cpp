// Background sky/ground gradients by angle and panorama images over them.
#include "SceneFixture.h"

#include "render/detail/TextureImage.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

std::shared_ptr<PreparedScene> gradientWorld()
{
    auto scene = std::make_shared<PreparedScene>();
    Background bg;
    bg.skyColor = {QVector3D(0, 0, 1), QVector3D(1, 1, 1)};
    bg.skyAngle = {float(M_PI / 2)};
    bg.groundColor = {QVector3D(0, 0.5f, 0), QVector3D(0, 1, 0)};
    bg.groundAngle = {float(M_PI / 2)};
    scene->background = bg;
    return scene;
}

Camera atOrigin()
{
    Camera c;
    c.position = QVector3D(0, 0, 0);
    return c;
}

} // namespace

TEST(Background, SkyAndGroundColoursFollowTheirAngles)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    r->setScene(gradientWorld());
    QImage img = r->render(atOrigin());
    // Top edge: 22.5 degrees above the horizon = 67.5 from the zenith: 3/4 from blue to white.
    EXPECT_LE(colorDistance(pixel(img, 32, 0), QColor(191, 191, 255)), 4);
    // Bottom edge: 67.5 degrees from the nadir: 3/4 from dark to full green.
    EXPECT_LE(colorDistance(pixel(img, 32, 63), QColor(0, 223, 0)), 4);
    // Just above the horizon the sky is nearly white.
    EXPECT_LE(colorDistance(pixel(img, 32, 30), QColor(255, 255, 255)), 10);
    // Looking straight up: the zenith colour.
    Camera up = Camera::fromAxisAngle({0, 0, 0}, {1, 0, 0}, float(M_PI / 2));
    EXPECT_LE(colorDistance(pixel(r->render(up), 32, 32), QColor(0, 0, 255)), 4);
}

TEST(Background, PanoramaCoversGradientWhereOpaque)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = gradientWorld();
    // Front image: opaque red lower half, transparent upper half.
    QImage front(4, 4, QImage::Format_ARGB32);
    front.fill(Qt::transparent);
    for (int y = 2; y < 4; ++y)
        for (int x = 0; x < 4; ++x) front.setPixelColor(x, y, Qt::red);
    QImage right(4, 4, QImage::Format_RGB32);
    right.fill(Qt::yellow);
    scene->background->panorama[0] = textureFromImage(front, "front");
    scene->background->panorama[3] = textureFromImage(right, "right");
    r->setScene(scene);
    QImage img = r->render(atOrigin());
    EXPECT_EQ(pixel(img, 32, 60), QColor(255, 0, 0));
    EXPECT_LE(colorDistance(pixel(img, 32, 0), QColor(191, 191, 255)), 4) << "sky shows through";
    // Turned right (-90 degrees about Y) the view looks down +X at the right image.
    Camera turned = Camera::fromAxisAngle({0, 0, 0}, {0, 1, 0}, float(-M_PI / 2));
    EXPECT_EQ(pixel(r->render(turned), 32, 32), QColor(255, 255, 0));
}
