// Unlit colour, background fallback and the default camera on synthetic draw lists.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;
using vistaro::geometry::Mesh;

TEST(DrawBasic, UnlitShapeIsWhiteAndColourNodeReplacesIt)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    auto box = boxMesh(2, 2, 2);
    scene->items.push_back(item(box, 0));
    r->setScene(scene);
    QImage img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 32, 32), QColor(255, 255, 255));
    EXPECT_EQ(pixel(img, 1, 1), QColor(0xC0, 0xDC, 0xC0)) << "viewer background without a Background node";

    auto red = std::make_shared<Mesh>(*box);
    red->colors.assign(red->vertexCount() * 3, 0.0f);
    for (std::size_t i = 0; i < red->vertexCount(); ++i) red->colors[3 * i] = 1.0f;
    auto scene2 = std::make_shared<PreparedScene>();
    scene2->items.push_back(item(red, 0));
    r->setScene(scene2);
    img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 32, 32), QColor(255, 0, 0));
}
