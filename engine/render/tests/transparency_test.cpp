// Transparent shapes blend back to front whatever their order in the draw list.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

// Half-transparent emissive colour (no lights: colour is emissive only).
Appearance glass(float r, float g, float b)
{
    Material m;
    m.diffuseColor = QVector3D(0, 0, 0);
    m.emissiveColor = QVector3D(r, g, b);
    m.transparency = 0.5f;
    return lit(m);
}

} // namespace

TEST(Transparency, SortedBackToFrontAndHiddenBehindOpaque)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    RenderOptions dark;
    dark.headlightOverride = false;
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(glass(1, 0, 0));
    scene->appearances.push_back(glass(0, 0, 1));
    QMatrix4x4 nearer;
    nearer.translate(0, 0, 1);
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 2, nearer)); // blue, near, listed first
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 1));         // red, far
    r->setScene(scene);
    // red over background, then blue over that: 0.5 blue + 0.25 red + 0.25 background
    const QColor bg(0xC0, 0xDC, 0xC0);
    const QColor want(int(0.25 * 255 + 0.25 * bg.red()), int(0.25 * bg.green()), int(0.5 * 255 + 0.25 * bg.blue()));
    QColor got = pixel(r->render(Camera{}, dark), 16, 16);
    EXPECT_LE(colorDistance(got, want), 3) << got.name().toStdString() << " want " << want.name().toStdString();

    // Seen from behind the order flips: blue is now the far one.
    const Camera back = Camera::fromAxisAngle({0, 0, -10}, {0, 1, 0}, float(M_PI));
    scene->items[0].mesh = scene->items[1].mesh = [] {
        auto m = quadMesh(-2, -2, 2, 2);
        m->solid = false;
        return m;
    }();
    r->setScene(scene);
    const QColor wantBack(int(0.5 * 255 + 0.25 * bg.red()), int(0.25 * bg.green()), int(0.25 * 255 + 0.25 * bg.blue()));
    EXPECT_LE(colorDistance(pixel(r->render(back, dark), 16, 16), wantBack), 3);

    // An opaque quad in front of both hides them.
    QMatrix4x4 front;
    front.translate(0, 0, 2);
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 0, front));
    r->setScene(scene);
    EXPECT_EQ(pixel(r->render(Camera{}, dark), 16, 16), QColor(255, 255, 255));
}
