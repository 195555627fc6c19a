// ISO/IEC 14772-1 §4.14.4 lighting at pixel level: direction, headlight, point and spot ranges.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

RenderOptions noHeadlight()
{
    RenderOptions o;
    o.headlightOverride = false;
    return o;
}

// A default-material box turned 45 degrees about Y: its -X face shows on the left half of the
// image, its +Z face on the right half, both at 45 degrees to the view.
std::shared_ptr<PreparedScene> turnedBox()
{
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(lit(Material{}));
    QMatrix4x4 turn;
    turn.rotate(45, 0, 1, 0);
    scene->items.push_back(item(boxMesh(3, 3, 3), 1, turn));
    return scene;
}

} // namespace

TEST(Lighting, DirectionalLightLightsOnlyFacesTurnedToIt)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = turnedBox();
    Light sun;
    sun.direction = QVector3D(-1, 0, 0); // shines from +X towards -X
    scene->lights.push_back(sun);
    scene->scopes.push_back({0});
    scene->items[0].scope = 1;
    r->setScene(scene);
    QImage img = r->render(Camera{}, noHeadlight());
    // +Z face: N.L = cos 45, diffuse 0.8 -> 0.566; -X face faces away: black.
    EXPECT_LE(colorDistance(pixel(img, 40, 32), QColor(144, 144, 144)), 2);
    EXPECT_EQ(pixel(img, 24, 32), QColor(0, 0, 0));
}

TEST(Lighting, DirectionalLightOutsideItsScopeDoesNothing)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = turnedBox();
    Light sun;
    sun.direction = QVector3D(-1, 0, 0);
    scene->lights.push_back(sun); // in no scope the box is in
    r->setScene(scene);
    QImage img = r->render(Camera{}, noHeadlight());
    EXPECT_EQ(pixel(img, 40, 32), QColor(0, 0, 0));
}

TEST(Lighting, HeadlightFollowsWorldThenUserChoice)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = turnedBox();
    r->setScene(scene);
    // Headlight along the view: both faces at 45 degrees get 0.8 * cos 45.
    QImage on = r->render(Camera{});
    EXPECT_LE(colorDistance(pixel(on, 24, 32), QColor(144, 144, 144)), 2);
    EXPECT_LE(colorDistance(pixel(on, 40, 32), QColor(144, 144, 144)), 2);

    scene->navigationInfo = NavigationInfo{};
    scene->navigationInfo->headlight = false;
    EXPECT_EQ(pixel(r->render(Camera{}), 40, 32), QColor(0, 0, 0)) << "NavigationInfo.headlight FALSE";
    RenderOptions user;
    user.headlightOverride = true;
    EXPECT_NE(pixel(r->render(Camera{}, user), 40, 32), QColor(0, 0, 0)) << "user override wins";
}

TEST(Lighting, PointAndSpotLightsReachOnlyTheirRange)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    struct Case {
        const char *name;
        Light::Type type;
        float radius;
        int centre;    // expected grey at the image centre
        int offCentre; // expected grey 1 unit to the right (beyond the spot's cone)
    };
    const Case cases[] = {
        {"point within radius", Light::Type::Point, 2.0f, 204, 137},
        {"point beyond radius", Light::Type::Point, 0.5f, 0, 0},
        {"spot inside cone only", Light::Type::Spot, 5.0f, 204, 0},
    };
    for (const Case &c : cases) {
        auto scene = std::make_shared<PreparedScene>();
        scene->appearances.push_back(lit(Material{}));
        scene->items.push_back(item(quadMesh(-3, -3, 3, 3), 1));
        Light l;
        l.type = c.type;
        l.location = QVector3D(0, 0, 1);
        l.direction = QVector3D(0, 0, -1);
        l.radius = c.radius;
        l.cutOffAngle = 0.3f;
        l.beamWidth = 0.2f;
        scene->lights.push_back(l);
        r->setScene(scene);
        QImage img = r->render(Camera{}, noHeadlight());
        EXPECT_LE(colorDistance(pixel(img, 32, 32), QColor(c.centre, c.centre, c.centre)), 3) << c.name;
        // 1 unit right of centre: 7.7 pixels; the point light there hits at 45 degrees.
        EXPECT_LE(colorDistance(pixel(img, 40, 32), QColor(c.offCentre, c.offCentre, c.offCentre)), 6) << c.name;
    }
}

TEST(Lighting, EmissiveAndAmbientAddToDiffuse)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    Material m;
    m.diffuseColor = QVector3D(1, 0, 0);
    m.emissiveColor = QVector3D(0, 0, 0.5f);
    m.ambientIntensity = 0.5f;
    scene->appearances.push_back(lit(m));
    scene->items.push_back(item(quadMesh(-3, -3, 3, 3), 1));
    Light l;
    l.direction = QVector3D(0, 0, 1); // from behind the quad: no diffuse, ambient only
    l.ambientIntensity = 0.4f;
    scene->lights.push_back(l);
    scene->scopes.push_back({0});
    scene->items[0].scope = 1;
    r->setScene(scene);
    QImage img = r->render(Camera{}, noHeadlight());
    // red: 0.4 * 1 * 0.5 = 0.2; blue: emissive 0.5
    EXPECT_LE(colorDistance(pixel(img, 16, 16), QColor(51, 0, 128)), 2);
}
