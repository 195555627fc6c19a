// Lines and points are unlit: per-vertex colour, else the Material's emissiveColor, else white.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;
using vistaro::geometry::Mesh;
using vistaro::geometry::Primitive;

namespace {

std::shared_ptr<Mesh> horizontalLine(bool colored)
{
    auto m = std::make_shared<Mesh>();
    m->primitive = Primitive::Lines;
    m->positions = {-3, 0.05f, 0, 3, 0.05f, 0};
    if (colored) m->colors = {0, 1, 0, 0, 1, 0};
    m->indices = {0, 1};
    m->bounds.extend(-3, 0.05f, 0);
    m->bounds.extend(3, 0.05f, 0);
    return m;
}

std::shared_ptr<Mesh> points()
{
    auto m = std::make_shared<Mesh>();
    m->primitive = Primitive::Points;
    m->positions = {0, 0.05f, 0, 1, 0.05f, 0};
    m->colors = {0, 0, 1, 0, 0, 1};
    m->indices = {0, 1};
    m->bounds.extend(0, 0.05f, 0);
    m->bounds.extend(1, 0.05f, 0);
    return m;
}

// The brightest non-background pixel in row y.
QColor lineColour(const QImage &img, int y)
{
    for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) != QColor(0xC0, 0xDC, 0xC0)) return img.pixelColor(x, y);
    return {};
}

} // namespace

TEST(LinesAndPoints, ColourSources)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    Material m = diffuse(1, 1, 0);
    m.emissiveColor = QVector3D(1, 0, 0);
    struct Case {
        const char *name;
        bool withMaterial, colored;
        QColor want;
    };
    const Case cases[] = {{"no material", false, false, QColor(255, 255, 255)},
                          {"material: emissive, not lit diffuse", true, false, QColor(255, 0, 0)},
                          {"colour node wins", true, true, QColor(0, 255, 0)}};
    for (const Case &c : cases) {
        auto scene = std::make_shared<PreparedScene>();
        scene->appearances.push_back(lit(m));
        scene->items.push_back(item(horizontalLine(c.colored), c.withMaterial ? 1 : 0));
        r->setScene(scene);
        QImage img = r->render(Camera{});
        int y = 31; // the line at y = 0.05 falls in row 31 of 64
        EXPECT_EQ(lineColour(img, y), c.want) << c.name;
    }
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(points(), 0));
    r->setScene(scene);
    QImage img = r->render(Camera{});
    EXPECT_EQ(lineColour(img, 31), QColor(0, 0, 255));
    EXPECT_EQ(r->renderer().stats().triangles, 0u);
}

TEST(LinesAndPoints, PointsAreBigEnoughToSee)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(points(), 0));
    r->setScene(scene);
    const QImage img = r->render(Camera{});
    // The point at x = 0 (the other one lies to the right of the centre column).
    QRect covered;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width() / 2 + 1; ++x)
            if (img.pixelColor(x, y) == QColor(0, 0, 255)) covered |= QRect(x, y, 1, 1);
    EXPECT_GE(covered.width(), 2);
    EXPECT_GE(covered.height(), 2);
}
