// Text layout (FontStyle justify, spacing, length, maxExtent), outline triangulation, and the memory budget.
#include "render/detail/TextMesh.h"

#include <gtest/gtest.h>

using namespace vistaro::render;

namespace {

double area(const std::vector<float> &xy)
{
    double a = 0;
    for (std::size_t i = 0; i + 5 < xy.size(); i += 6)
        a += ((xy[i + 2] - xy[i]) * (xy[i + 5] - xy[i + 1]) - (xy[i + 4] - xy[i]) * (xy[i + 3] - xy[i + 1])) / 2;
    return a;
}

vistaro::geometry::Bounds boundsOf(std::vector<std::string> strings, FontStyleParams fs = {},
                                   std::vector<float> length = {}, float maxExtent = 0)
{
    TextInput in{std::move(strings), std::move(fs), std::move(length), maxExtent};
    auto m = buildTextMesh(in);
    EXPECT_FALSE(m.indices.empty());
    return m.bounds;
}

} // namespace

TEST(TextOutline, HolesAndOverlapsFollowTheFillRule)
{
    QPainterPath ring; // 4x4 square with a 2x2 hole: area 12
    ring.addRect(0, 0, 4, 4);
    ring.addRect(1, 1, 2, 2);
    ring.setFillRule(Qt::OddEvenFill);
    std::vector<float> xy;
    triangulateOutline(ring, xy);
    EXPECT_NEAR(area(xy), 12.0, 1e-4);

    QPainterPath overlap; // two overlapping squares, same winding: union area 7 with non-zero
    overlap.addRect(0, 0, 2, 2);
    overlap.addRect(1, 1, 2, 2);
    overlap.setFillRule(Qt::WindingFill);
    xy.clear();
    triangulateOutline(overlap, xy);
    EXPECT_NEAR(area(xy), 7.0, 1e-4);

    QPainterPath bow; // self-intersecting bow tie: two triangles of area 1 each
    bow.moveTo(0, 0);
    bow.lineTo(2, 2);
    bow.lineTo(2, 0);
    bow.lineTo(0, 2);
    bow.closeSubpath();
    xy.clear();
    triangulateOutline(bow, xy);
    EXPECT_NEAR(area(xy), 2.0, 1e-4) << "every triangle counter-clockwise";
}

TEST(TextLayout, MajorJustifyPlacesTheStringAroundTheOrigin)
{
    FontStyleParams fs;
    const auto begin = boundsOf({"Hello"}, fs);
    EXPECT_NEAR(begin.min[0], 0.0f, 0.15f);
    EXPECT_GT(begin.max[0], 1.5f);
    EXPECT_NEAR(begin.min[1], 0.0f, 0.05f) << "baseline at y = 0 (no descenders)";

    fs.justify = {"MIDDLE"};
    const auto middle = boundsOf({"Hello"}, fs);
    EXPECT_NEAR(middle.min[0] + middle.max[0], 0.0f, 0.15f);
    fs.justify = {"END"};
    const auto end = boundsOf({"Hello"}, fs);
    EXPECT_NEAR(end.max[0], 0.0f, 0.15f);
    EXPECT_NEAR(end.max[0] - end.min[0], begin.max[0] - begin.min[0], 1e-3f);
}

TEST(TextLayout, LinesSpacingLengthAndMaxExtent)
{
    FontStyleParams fs;
    fs.size = 2;
    fs.spacing = 1.5f;
    const auto two = boundsOf({"A", "A"}, fs);
    // Second baseline 3 units below the first; the glyphs are about 1.5 high.
    EXPECT_NEAR(two.min[1], -3.0f, 0.05f);
    EXPECT_GT(two.max[1], 1.0f);
    fs.topToBottom = false;
    EXPECT_NEAR(boundsOf({"A", "A"}, fs).max[1], two.max[1] + 3.0f, 0.05f) << "lines go up";

    const auto stretched = boundsOf({"Hello"}, {}, {10.0f});
    // length is the advance width; the ink is a little narrower (side bearings).
    EXPECT_LE(stretched.max[0] - stretched.min[0], 10.0f);
    EXPECT_GT(stretched.max[0] - stretched.min[0], 9.3f);
    const auto natural = boundsOf({"Hello", "Hi"});
    const auto limited = boundsOf({"Hello", "Hi"}, {}, {}, 1.0f);
    EXPECT_LE(limited.max[0] - limited.min[0], 1.0f + 1e-3f);
    EXPECT_NEAR(limited.max[1] - limited.min[1], natural.max[1] - natural.min[1], 1e-3f) << "only the major axis";
}

TEST(TextLayout, VerticalTextStacksCharacters)
{
    FontStyleParams fs;
    fs.horizontal = false;
    const auto col = boundsOf({"ABC"}, fs);
    EXPECT_GT(col.max[1] - col.min[1], 2.5f);
    EXPECT_LT(col.max[0] - col.min[0], 1.0f);
    EXPECT_LE(col.max[1], 0.05f) << "topToBottom from y = 0 down";
}

TEST(TextLayout, TextureCoordinatesCountFontSizesFromTheFirstString)
{
    FontStyleParams fs;
    fs.size = 2;
    fs.justify = {"END"};
    TextInput in{{"Tx"}, fs, {}, 0};
    auto m = buildTextMesh(in);
    ASSERT_FALSE(m.indices.empty());
    // END puts the string's end at x = 0, so its start (the texture origin) is at -width.
    float minX = m.bounds.min[0];
    for (std::size_t v = 0; v < m.vertexCount(); ++v) {
        const float x = m.positions[3 * v], y = m.positions[3 * v + 1];
        EXPECT_NEAR(m.texCoords[2 * v + 1], y / 2, 1e-4f);
        if (x == minX) {
            EXPECT_NEAR(m.texCoords[2 * v], 0.0f, 0.1f) << "ink starts near the origin";
        }
    }
    EXPECT_NEAR(m.normals[2], 1.0f, 1e-6f);
    EXPECT_FALSE(m.solid) << "text is seen from both sides";
}

TEST(TextMesh, TheBudgetTakesTheExactTrianglesAndKeepsTheMesh)
{
    // Ten letters: a few thousand vertices, far more than the least ten characters take.
    TextInput in{{"abcdefghij"}, {}, {}, 0};
    vistaro::vrml::LoadBudget small(100 << 10);
    in.budget = &small;
    in.label = "Text T";
    vistaro::vrml::DiagnosticList warnings;
    EXPECT_TRUE(buildTextMesh(in, &warnings).indices.empty());
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.items[0].message.rfind("Text T: building it takes 0.", 0), 0u) << warnings.items[0].message;
    EXPECT_EQ(warnings.items[0].message.find("at least"), std::string::npos) << "refused on the exact size: " << warnings.items[0].message;
    EXPECT_EQ(small.used(), 0u);

    vistaro::vrml::LoadBudget enough(1 << 20);
    in.budget = &enough;
    warnings.items.clear();
    const auto mesh = buildTextMesh(in, &warnings);
    EXPECT_FALSE(mesh.indices.empty());
    EXPECT_TRUE(warnings.empty());
    EXPECT_EQ(enough.used(), mesh.bytes()) << "the mesh stays charged, the layout does not";
}
