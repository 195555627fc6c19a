// Wireframe and antialiasing switches.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

int countPixels(const QImage &img, const std::function<bool(QColor)> &pred)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += pred(img.pixelColor(x, y));
    return n;
}

const QColor kBg(0xC0, 0xDC, 0xC0);

} // namespace

TEST(RasterModes, WireframeDrawsEdgesOnly)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 0));
    r->setScene(scene);
    RenderOptions wire;
    wire.wireframe = true;
    const int filled = countPixels(r->render(Camera{}), [](QColor c) { return c != kBg; });
    QImage lines = r->render(Camera{}, wire);
    const int drawn = countPixels(lines, [](QColor c) { return c != kBg; });
    EXPECT_GT(filled, 800);
    EXPECT_GT(drawn, 60) << "four sides and the diagonal";
    EXPECT_LT(drawn, 300);
    EXPECT_EQ(pixel(lines, 40, 40), kBg) << "inside a triangle";
}

TEST(RasterModes, AntialiasingBlendsEdgePixels)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    QMatrix4x4 tilt;
    tilt.rotate(30, 0, 0, 1);
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 0, tilt));
    r->setScene(scene);
    auto mixed = [](QColor c) { return c != kBg && c != QColor(255, 255, 255); };
    EXPECT_EQ(countPixels(r->render(Camera{}), mixed), 0);
    RenderOptions aa;
    aa.antialiasing = 4;
    EXPECT_GT(countPixels(r->render(Camera{}, aa), mixed), 40);
}
