// Texture orientation, component rules (§4.14 tables), wrapping and the texture transform.
#include "SceneFixture.h"

#include "render/detail/TextureImage.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

// A 4x4 unit quad from -2..2 covering texture 0..1; texel centres of a 2x2 image at +-1.
std::shared_ptr<PreparedScene> texturedQuad(std::shared_ptr<const TextureImage> image, Appearance a = {},
                                            bool repeat = false)
{
    auto scene = std::make_shared<PreparedScene>();
    scene->textures.push_back(Texture{std::move(image), repeat, repeat});
    a.texture = 0;
    scene->appearances.push_back(a);
    scene->items.push_back(item(quadMesh(-2, -2, 2, 2), 1));
    return scene;
}

// Pixels over the texel centres of a 2x2 texture, camera at the default viewpoint.
struct Corners {
    QColor bottomLeft, bottomRight, topLeft, topRight;
};
Corners corners(const QImage &img) { return {pixel(img, 24, 39), pixel(img, 39, 39), pixel(img, 24, 24), pixel(img, 39, 24)}; }

void expectNear(QColor got, QColor want, const char *what)
{
    EXPECT_LE(colorDistance(got, want), 12) << what << ": got " << got.name().toStdString() << " want "
                                           << want.name().toStdString();
}

} // namespace

TEST(Texture, PixelTextureAndImageFileLandUpright)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    // SFImage: rows from the bottom: red green / blue white.
    const std::uint32_t px[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    auto sf = textureFromSFImage(2, 2, 3, px);
    ASSERT_TRUE(sf);
    // The same picture as a file image: rows from the top.
    QImage file(2, 2, QImage::Format_RGB32);
    file.setPixelColor(0, 0, Qt::blue);
    file.setPixelColor(1, 0, Qt::white);
    file.setPixelColor(0, 1, Qt::red);
    file.setPixelColor(1, 1, Qt::green);
    auto fromFile = textureFromImage(file, "test.png");
    EXPECT_EQ(fromFile->components, 3);
    for (const auto &tex : {sf, fromFile}) {
        r->setScene(texturedQuad(tex));
        Corners c = corners(r->render(Camera{}));
        expectNear(c.bottomLeft, Qt::red, "bottom left");
        expectNear(c.bottomRight, Qt::green, "bottom right");
        expectNear(c.topLeft, Qt::blue, "top left");
        expectNear(c.topRight, Qt::white, "top right");
    }
}

TEST(Texture, ComponentCountDecidesModulateOrReplace)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    // Intensity 0x80 everywhere (1 component), or RGB grey-blue (3 components).
    const std::uint32_t grey[] = {0x80, 0x80, 0x80, 0x80};
    const std::uint32_t rgb[] = {0x4080FF, 0x4080FF, 0x4080FF, 0x4080FF};
    Material red = diffuse(1, 0, 0);
    Material emissive;
    emissive.diffuseColor = QVector3D(1, 0, 0);
    struct Case {
        const char *name;
        std::shared_ptr<TextureImage> tex;
        Appearance appearance;
        QColor want;
    };
    Appearance litRed = lit(red);
    const Case cases[] = {
        {"unlit intensity: grey", textureFromSFImage(2, 2, 1, grey), unlit(), QColor(128, 128, 128)},
        {"unlit RGB: texture colour", textureFromSFImage(2, 2, 3, rgb), unlit(), QColor(0x40, 0x80, 0xFF)},
        // Lit by the headlight head-on: diffuse factor is I * diffuseColor for intensity maps...
        {"lit intensity modulates diffuse", textureFromSFImage(2, 2, 1, grey), litRed, QColor(128, 0, 0)},
        // ...and the texture colour itself for RGB maps (diffuseColor ignored).
        {"lit RGB replaces diffuse", textureFromSFImage(2, 2, 3, rgb), litRed, QColor(0x40, 0x80, 0xFF)},
    };
    for (const Case &c : cases) {
        ASSERT_TRUE(c.tex) << c.name;
        r->setScene(texturedQuad(c.tex, c.appearance));
        expectNear(pixel(r->render(Camera{}), 31, 31), c.want, c.name);
    }
}

TEST(Texture, TransformAndRepeatTileTheImage)
{
    auto r = offscreen(128, 128);
    ASSERT_TRUE(r);
    const std::uint32_t px[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    Appearance a;
    a.textureTransform = QMatrix3x3();
    a.textureTransform(0, 0) = 2; // scale s by 2: two copies across
    a.textureTransform(1, 1) = 2;
    r->setScene(texturedQuad(textureFromSFImage(2, 2, 3, px), a, true));
    QImage img = r->render(Camera{});
    // Half-size tiles: texel centres at +-0.5 and +-1.5 units (15.45 pixels per unit).
    expectNear(pixel(img, 40, 87), Qt::red, "repeated tile, bottom left");
    expectNear(pixel(img, 56, 87), Qt::green, "repeated tile, bottom right");
    expectNear(pixel(img, 71, 87), Qt::red, "next tile starts again");

    r->setScene(texturedQuad(textureFromSFImage(2, 2, 3, px), a, false));
    img = r->render(Camera{});
    expectNear(pixel(img, 87, 87), Qt::green, "clamped: last column stretches");
}
