#include <QImage>
#include <gtest/gtest.h>

#include <functional>

namespace {

int countPixels(const QImage &img, const std::function<bool(QColor)> &pred)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            n += pred(img.pixelColor(x, y));
    return n;
}

bool opaque(QColor c) { return c.alpha() == 255; }
bool clear(QColor c) { return c.alpha() == 0; }
bool black(QColor c) { return opaque(c) && c.red() < 40 && c.green() < 40 && c.blue() < 40; }
bool red(QColor c) { return opaque(c) && c.red() > 180 && c.green() < 80 && c.blue() < 80; }
bool green(QColor c) { return opaque(c) && c.green() > 120 && c.red() < c.green() / 2 + 40 && c.blue() < c.green() / 2; }
bool yellow(QColor c) { return c.alpha() >= 200 && c.red() > 200 && c.green() > 180 && c.blue() < 80; }
bool blue(QColor c) { return opaque(c) && c.blue() > 180 && c.red() < 60 && c.green() < 100; }
bool partlyGrey(QColor c) { return c.alpha() > 0 && c.alpha() < 255 && std::abs(c.red() - c.blue()) < 16; }

} // namespace

TEST(ResourceImages, ToolbarGlyphs)
{
    struct Glyph {
        const char *path;
        std::vector<std::pair<const char *, bool (*)(QColor)>> colours;
    };
    const Glyph glyphs[] = {
        {":/glyphs/pause.png", {{"red bars", red}, {"black outline", black}}},
        {":/glyphs/antialiasing.png", {{"stair-stepped line", black}, {"smooth grey line", partlyGrey}}},
        {":/glyphs/reload.png", {{"green arrows", green}}},
        {":/glyphs/wireframe.png", {{"yellow edges", yellow}, {"blue crosses", blue}}},
    };
    for (const Glyph &g : glyphs) {
        SCOPED_TRACE(g.path);
        const QImage img(QString::fromLatin1(g.path));
        ASSERT_FALSE(img.isNull());
        EXPECT_EQ(img.size(), QSize(16, 16));
        EXPECT_TRUE(img.hasAlphaChannel());
        EXPECT_GT(countPixels(img, clear), 40) << "background must show through";
        for (const auto &[what, pred] : g.colours)
            EXPECT_GE(countPixels(img, pred), 3) << what;
    }
}

TEST(ResourceImages, WindowIconHasSixteenColours)
{
    const QImage img(QStringLiteral(":/icons/vistaro-32.png"));
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(32, 32));
    ASSERT_EQ(img.format(), QImage::Format_Indexed8);
    EXPECT_LE(img.colorCount(), 16);
    EXPECT_TRUE(clear(img.pixelColor(0, 0)));
    EXPECT_TRUE(clear(img.pixelColor(31, 0)));
    EXPECT_GT(countPixels(img, opaque), 32 * 32 / 2);
}
