// X3D worlds drawn by their own rules: OrthoViewpoint's parallel projection,
// TwoSidedMaterial's back faces, the primitives' solid, the lights' global field, the
// texture rule of X3D 4.0, ColorRGBA's alpha, LineProperties and MultiTexture.
#include "SceneFixture.h"

#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

// Puts an X3D 3.3 header before the body, reads it and prepares it for drawing. A diagnostic from
// the reader fails the running test, so a typing slip in a test world is not mistaken for a
// drawing error. The checks are non-fatal because gtest's ASSERT macros need a function that
// returns void.
std::shared_ptr<PreparedScene> prepared(const std::string &body)
{
    auto scene = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n" + body, "test.x3dv");
    EXPECT_TRUE(scene->ok);
    for (const auto &d : scene->diagnostics) ADD_FAILURE() << d.toString();
    return prepareScene(*scene);
}

Camera cameraOf(const Viewpoint &vp) { return Camera::fromViewpoint(vp); }

// Columns of the image's middle row that show the white square.
int litWidth(const QImage &img)
{
    // Counts matching columns by adding the comparison as 0 or 1. The tolerance of 8 lets slight
    // rounding pass as white.
    int n = 0;
    for (int x = 0; x < img.width(); ++x) n += colorDistance(pixel(img, x, img.height() / 2), Qt::white) < 8;
    return n;
}

} // namespace

TEST(X3dRender, OrthoViewpointKeepsSizeWithDistanceAndSpansItsExtent)
{
    // 64 pixels for 8 units make 8 pixels a unit, so the 2-unit square should measure 16 columns.
    // One column of slack allows for how its edges fall on the pixel grid.
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    // A 2-unit wide square; the extent 8 units wide: it covers a quarter of the width at
    // any distance (a perspective view would halve it from 10 to 20 units away).
    for (const char *z : {"10", "20"}) {
        SCOPED_TRACE(z);
        // With the headlight off, the square's white comes from emissiveColor alone and does not
        // depend on distance or lighting.
        auto scene = prepared(std::string("NavigationInfo { headlight FALSE }\n"
                                          "OrthoViewpoint { position 0 0 ") + z + " fieldOfView [-4 -4 4 4] }\n"
                                          "Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } }"
                                          " geometry Rectangle2D { size 2 2 } }\n");
        ASSERT_EQ(scene->viewpoints.size(), 1u);
        ASSERT_TRUE(scene->viewpoints[0].orthographic);
        r->setScene(scene);
        Camera c = cameraOf(scene->viewpoints[0]);
        c.fitClipPlanes(scene->bounds);
        EXPECT_NEAR(litWidth(r->render(c)), 16, 1);
        // Zooming is a narrower extent.
        c.extent /= 2;
        EXPECT_NEAR(litWidth(r->render(c)), 32, 1);
    }
    // A wide viewport keeps the whole extent in view: it grows sideways.
    auto wide = offscreen(128, 64);
    // Twice the width at the same height still gives 8 pixels a unit, so 16 columns again. An
    // extent stretched to the viewport would give 32.
    ASSERT_TRUE(wide);
    auto scene = prepared("NavigationInfo { headlight FALSE }\nOrthoViewpoint { fieldOfView [-4 -4 4 4] }\n"
                          "Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } }"
                          " geometry Rectangle2D { size 2 2 } }\n");
    wide->setScene(scene);
    Camera c = cameraOf(scene->viewpoints[0]);
    c.fitClipPlanes(scene->bounds);
    EXPECT_NEAR(litWidth(wide->render(c)), 16, 1);
}

TEST(X3dRender, TwoSidedMaterialColoursEachSide)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    // Front is the side seen by the default camera, back the side seen from negative z.
    struct Case {
        const char *name;
        const char *material;
        QColor front, back;
    };
    // The second case leaves separateBackColor at its default FALSE, so the blue backDiffuseColor
    // is ignored and both sides are green. In the third the front shows the default diffuse 0.8,
    // which is 204 of 255, while the black back diffuse leaves only the yellow emissive.
    const Case cases[] = {
        {"separate back colour",
         "TwoSidedMaterial { diffuseColor 1 0 0 separateBackColor TRUE backDiffuseColor 0 0 1 }", QColor(255, 0, 0),
         QColor(0, 0, 255)},
        {"one colour, both sides lit", "TwoSidedMaterial { diffuseColor 0 1 0 backDiffuseColor 0 0 1 }",
         QColor(0, 255, 0), QColor(0, 255, 0)},
        {"back emissive", "TwoSidedMaterial { separateBackColor TRUE backDiffuseColor 0 0 0 backEmissiveColor 1 1 0 }",
         QColor(204, 204, 204), QColor(255, 255, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The headlight looks along the view: full diffuse on whichever side faces it.
        auto scene = prepared(std::string("Shape { appearance Appearance { material ") + c.material +
                              " } geometry Rectangle2D { size 4 4 } }\n");
        r->setScene(scene);
        Camera front;
        front.fitClipPlanes(scene->bounds);
        // The copy keeps the clip planes fitted above; only the eye's place and direction change.
        Camera back = front;
        back.position = QVector3D(0, 0, -10);
        // Half a turn about y makes the camera look along +z, back towards the square from its
        // other side.
        back.orientation = QQuaternion::fromAxisAndAngle(0, 1, 0, 180);
        EXPECT_LE(colorDistance(pixel(r->render(front), 16, 16), c.front), 3);
        EXPECT_LE(colorDistance(pixel(r->render(back), 16, 16), c.back), 3);
    }
}

// Seen from inside, a primitive shows its inner faces only when it is not solid; the XML
// encoding gives the field the same way.
TEST(X3dRender, SolidFalseShowsAPrimitiveFromInside)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    // The eye stands at the origin, inside each of the four primitives: the cone, for instance,
    // reaches from y = -1 to 1. With the headlight off, white can only be the emissive colour of
    // an inner face.
    const std::string look = "NavigationInfo { headlight FALSE }\nViewpoint { position 0 0 0 }\n";
    const std::string white = "appearance Appearance { material Material { emissiveColor 1 1 1 } }";
    // The geometry strings leave their brace open so that the solid field can be added before it
    // is closed.
    for (const char *geometry : {"Box { size 4 4 4", "Sphere { radius 2", "Cylinder { radius 2 height 4",
                                 "Cone { bottomRadius 2 height 2"})
        for (const char *solid : {"TRUE", "FALSE"}) {
            SCOPED_TRACE(std::string(geometry) + " solid " + solid);
            auto scene = prepared(look + "Shape { " + white + " geometry " + geometry + " solid " + solid + " } }\n");
            ASSERT_EQ(scene->viewpoints.size(), 1u);
            r->setScene(scene);
            const QColor seen = pixel(r->render(cameraOf(scene->viewpoints[0])), 16, 16);
            // One comparison covers both values: with solid FALSE the centre must be white, and
            // with TRUE it must not be, because the inner faces are culled.
            EXPECT_EQ(colorDistance(seen, Qt::white) < 8, std::string(solid) == "FALSE");
        }
    // The same sphere in the XML encoding, where solid is an attribute. It is read directly since
    // prepared() adds a header for the classic encoding.
    auto xml = vrml::readString("<X3D><Scene><NavigationInfo headlight='false'/><Viewpoint position='0 0 0'/>"
                                "<Shape><Appearance><Material emissiveColor='1 1 1'/></Appearance>"
                                "<Sphere radius='2' solid='false'/></Shape></Scene></X3D>",
                                "test.x3d");
    EXPECT_TRUE(xml->ok && xml->diagnostics.empty());
    auto scene = prepareScene(*xml);
    r->setScene(scene);
    EXPECT_LT(colorDistance(pixel(r->render(cameraOf(scene->viewpoints.at(0))), 16, 16), Qt::white), 8);
}

TEST(X3dRender, GlobalFieldChoosesWhatALightReaches)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    // The light sits in one Group; the square is outside it.
    struct Case {
        // The light is placed as the only child of the Group, so its scope ends there unless it is
        // global.
        const char *light;
        bool lit;
    };
    // The first and third cases rest on the defaults of the standard: a DirectionalLight is not
    // global, a PointLight is.
    const Case cases[] = {
        {"DirectionalLight { }", false},
        {"DirectionalLight { global TRUE }", true},
        {"PointLight { location 0 0 5 }", true},
        {"PointLight { location 0 0 5 global FALSE }", false},
        {"SpotLight { location 0 0 5 global FALSE }", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.light);
        auto scene = prepared(std::string("NavigationInfo { headlight FALSE }\nGroup { children ") + c.light +
                              " }\nShape { appearance Appearance { material Material { } } geometry Rectangle2D { size 4 4 } }\n");
        r->setScene(scene);
        Camera cam;
        cam.fitClipPlanes(scene->bounds);
        // The material has no emissive colour and the headlight is off, so an unreached square
        // stays exactly black. A lit one need only differ from black; how bright it is does not
        // matter here.
        EXPECT_EQ(pixel(r->render(cam), 16, 16) != QColor(0, 0, 0), c.lit);
    }
}

TEST(X3dRender, MultiTextureDrawsItsFirstTextureCoordinatesAndTransform)
{
    auto scene = prepared("Shape { appearance Appearance {\n"
                          "  texture MultiTexture { texture [ PixelTexture { image 1 1 3 0xFF0000 } PixelTexture { image 1 1 3 0x00FF00 } ] }\n"
                          "  textureTransform MultiTextureTransform { textureTransform [ TextureTransform { scale 2 2 } ] } }\n"
                          "  geometry IndexedFaceSet { coord Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2]\n"
                          "    texCoord MultiTextureCoordinate { texCoord [ TextureCoordinate { point [0 0, 0.5 0, 0 0.5] } ] } } }\n");
    ASSERT_EQ(scene->items.size(), 1u);
    // An item refers to its appearance by index, and the appearance to its texture likewise. The
    // check for at least 0 comes first because the value is used as an index right after.
    const Appearance &a = scene->appearances[std::size_t(scene->items[0].appearance)];
    ASSERT_GE(a.texture, 0);
    EXPECT_EQ(scene->textures[std::size_t(a.texture)].image->image.pixelColor(0, 0), QColor(255, 0, 0));
    // The scale of the first TextureTransform ends up in the appearance's matrix.
    EXPECT_FLOAT_EQ(a.textureTransform(0, 0), 2.0f);
    const auto &tc = scene->items[0].mesh->texCoords;
    // Three corners with two coordinates each make 6 floats. The largest is still 0.5, as written
    // in the file: the scale of 2 is left to the matrix, and applying it to the mesh as well would
    // have given 1 here.
    ASSERT_EQ(tc.size(), 6u);
    EXPECT_FLOAT_EQ(*std::max_element(tc.begin(), tc.end()), 0.5f);
}

// VRML97 and X3D 3 let an RGB texture replace the diffuse colour and a texture's alpha
// replace the material's; X3D 4.0 multiplies both, for every kind of texture. Each file
// keeps its own rule, also as an Inline of a world of the other kind.
TEST(X3dRender, TextureRuleFollowsTheFilesVersion)
{
    auto r = offscreen(16, 16);
    ASSERT_TRUE(r);
    // One texture in PixelTexture notation, with the colour expected under the older rule
    // (replaced) and under that of X3D 4.0 (modulated).
    struct Texture {
        const char *image;
        QColor replaced, modulated; // over the black background, lit full on by the headlight
    };
    // Red diffuse, half transparent; RGB (0.5, 1, 0.25), intensity 0.5, alpha 0.5.
    const Texture textures[] = {
        {"1 1 1 0x80", QColor(64, 0, 0), QColor(64, 0, 0)},
        {"1 1 2 0x8080", QColor(64, 0, 0), QColor(32, 0, 0)},
        {"1 1 3 0x80FF40", QColor(64, 128, 32), QColor(64, 0, 0)},
        {"1 1 4 0x80FF4080", QColor(64, 128, 32), QColor(32, 0, 0)},
    };
    // Returns the world without a header line, so that the same text can follow a VRML97, an X3D
    // 3.3 or an X3D 4.0 header. The square is 18 units wide and covers the whole view.
    auto shape = [](const char *image) {
        return std::string("Background { skyColor 0 0 0 }\nShape { appearance Appearance { material Material { diffuseColor 1 0 0 transparency 0.5 }"
                           " texture PixelTexture { image ") +
               image +
               " } } geometry IndexedFaceSet { coord Coordinate { point [-9 -9 0, 9 -9 0, 9 9 0, -9 9 0] }"
               " coordIndex [0 1 2 3] } }\n";
    };
    // The Inline worlds name their files by relative url, so the inner and outer files must share
    // one directory. QTemporaryDir removes it at the end of the test.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto write = [&](const std::string &name, const std::string &text) {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before the path is handed to the reader.
        std::ofstream(path) << text;
        return path;
    };
    for (const Texture &t : textures) {
        struct World {
            const char *name;
            std::string text;
            bool modulates;
        };
        const std::string inner = shape(t.image);
        // Both inner files are overwritten for each texture and must be in place before the outer
        // worlds are read below.
        write("v4.x3dv", "#X3D V4.0 utf8\nPROFILE Immersive\n" + inner);
        write("v3.x3dv", "#X3D V3.3 utf8\nPROFILE Immersive\n" + inner);
        const std::string xml = std::string("<X3D version='4.0'><Scene><Background skyColor='0 0 0'/><Shape><Appearance>"
                                            "<Material diffuseColor='1 0 0' transparency='0.5'/><PixelTexture image='") +
                                t.image +
                                "'/></Appearance><IndexedFaceSet coordIndex='0 1 2 3'>"
                                "<Coordinate point='-9 -9 0 9 -9 0 9 9 0 -9 9 0'/></IndexedFaceSet></Shape></Scene></X3D>";
        // The flag modulates follows the version of the file that holds the shape, not that of the
        // outer world, hence the last two rows. The XML world of version 3.3 is the 4.0 text with
        // its first "4.0" replaced, which is the version attribute.
        const World worlds[] = {
            {"VRML97", "#VRML V2.0 utf8\n" + inner, false},
            {"X3D 3.3", "#X3D V3.3 utf8\nPROFILE Immersive\n" + inner, false},
            {"X3D 4.0", "#X3D V4.0 utf8\nPROFILE Immersive\n" + inner, true},
            {"X3D 4.0 XML", xml, true},
            {"X3D 3.3 XML", std::string(xml).replace(xml.find("4.0"), 3, "3.3"), false},
            {"X3D 4.0 Inline in VRML97", "#VRML V2.0 utf8\nBackground { }\nInline { url \"v4.x3dv\" }\n", true},
            {"X3D 3.3 Inline in X3D 4.0", "#X3D V4.0 utf8\nPROFILE Immersive\nBackground { }\nInline { url \"v3.x3dv\" }\n", false},
        };
        for (const World &w : worlds) {
            SCOPED_TRACE(std::string(w.name) + ", image " + t.image);
            // Text starting with '<' is saved as .x3d, and the rest as .wrl. The classic X3D
            // worlds thus share an extension with VRML97, and their header line has to tell them
            // apart.
            auto scene = vrml::readFile(write(w.text.starts_with('<') ? "world.x3d" : "world.wrl", w.text));
            ASSERT_TRUE(scene->ok);
            for (const auto &d : scene->diagnostics) ADD_FAILURE() << d.toString();
            auto prepared = prepareScene(*scene);
            r->setScene(prepared);
            Camera cam;
            cam.fitClipPlanes(prepared->bounds);
            const QColor seen = pixel(r->render(cam), 8, 8);
            // The tolerance of 3 is far below the gap of 32 between the nearest differing results,
            // so the two rules cannot be confused.
            EXPECT_LE(colorDistance(seen, w.modulates ? t.modulated : t.replaced), 3) << seen.name().toStdString();
        }
    }
}

// LineProperties widens line geometry by its scale factor while applied; 0 (the default)
// and values below 1 are the one-pixel line.
TEST(X3dRender, LinePropertiesSetTheLineWidth)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    struct Case {
        const char *properties;
        int width;
    };
    // The widths are in pixels. A factor of 5 counts only while applied is TRUE, its default, and
    // 0.5 is raised to one pixel.
    const Case cases[] = {
        {"", 1},
        {"lineProperties LineProperties { linewidthScaleFactor 5 }", 5},
        {"lineProperties LineProperties { linewidthScaleFactor 5 applied FALSE }", 1},
        {"lineProperties LineProperties { linewidthScaleFactor 0.5 }", 1},
    };
    // The same horizontal line through the middle of the view, as an indexed and as a plain line
    // set, since both must honour the width.
    for (const char *geometry : {"IndexedLineSet { coord Coordinate { point [-9 0 0, 9 0 0] } coordIndex [0 1] }",
                                 "LineSet { coord Coordinate { point [-9 0 0, 9 0 0] } vertexCount 2 }"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(geometry) + " " + c.properties);
            auto scene = prepared(std::string("Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } ") +
                                  c.properties + " } geometry " + geometry + " }\n");
            r->setScene(scene);
            Camera cam;
            cam.fitClipPlanes(scene->bounds);
            const QImage img = r->render(cam);
            int rows = 0;
            // The line runs along x beyond both sides of the view, so the lit rows of a single
            // column measure its thickness.
            for (int y = 0; y < img.height(); ++y) rows += colorDistance(pixel(img, 16, y), Qt::white) < 8;
            EXPECT_EQ(rows, c.width);
        }
}

// ColorRGBA's alpha stands for the material's transparency, per face or per vertex, and
// such a shape blends over what lies behind it.
TEST(X3dRender, ColorRgbaAlphaBlendsTheShape)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    struct Case {
        const char *name, *material, *colours;
        bool perVertex;
        QColor left, right; // at a quarter and three quarters of the width
    };
    // Over an opaque blue square; the headlight lights the red face full on.
    const Case cases[] = {
        {"half alpha", "", "1 0 0 0.5", false, QColor(128, 0, 128), QColor(128, 0, 128)},
        {"alpha 1 over a transparent material", "material Material { transparency 0.9 }", "1 0 0 1", false,
         QColor(255, 0, 0), QColor(255, 0, 0)},
        {"alpha 0 over an opaque material", "material Material { }", "1 0 0 0", false, QColor(0, 0, 255),
         QColor(0, 0, 255)},
        {"alpha per vertex", "", "1 0 0 0, 1 0 0 1, 1 0 0 1, 1 0 0 0", true, QColor(64, 0, 191), QColor(191, 0, 64)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The red square is listed first although it lies in front at z = 1. Drawn in file order
        // it would blend before the blue one is there, so the result also shows that the
        // transparent shape is drawn later.
        auto scene = prepared(
            std::string("Shape { appearance Appearance { ") + c.material +
            " } geometry IndexedFaceSet { colorPerVertex " + (c.perVertex ? "TRUE" : "FALSE") +
            " color ColorRGBA { color [ " + c.colours +
            " ] } coord Coordinate { point [-1 -1 1, 1 -1 1, 1 1 1, -1 1 1] } coordIndex [0 1 2 3] } }\n"
            "Shape { appearance Appearance { material Material { diffuseColor 0 0 1 } }"
            " geometry IndexedFaceSet { coord Coordinate { point [-9 -9 0, 9 -9 0, 9 9 0, -9 9 0] } coordIndex [0 1 2 3] } }\n");
        r->setScene(scene);
        Camera cam;
        // The square is 2.414 away, and with a 45 degree view half the width there is 2.414 *
        // tan(22.5 degrees) = 1, its own half width.
        cam.position = QVector3D(0, 0, 3.414f); // the red square fills the view's width
        cam.fitClipPlanes(scene->bounds);
        const QImage img = r->render(cam);
        // The tolerance is wider here because the centre of pixel 8 lies at 8.5 / 32 = 0.266 of
        // the width, where red is about 68 rather than 64.
        EXPECT_LE(colorDistance(pixel(img, 8, 16), c.left), 12) << pixel(img, 8, 16).name().toStdString();
        EXPECT_LE(colorDistance(pixel(img, 24, 16), c.right), 12) << pixel(img, 24, 16).name().toStdString();
    }
}

// A ColorRGBA whose alpha changes at run time moves its shape between the opaque and
// the transparent pass.
TEST(X3dRender, ColorRgbaAlphaChangedAtRunTime)
{
    // The scene is read without the helper because the test needs it afterwards, to find the node
    // C and change it. C starts at alpha 1, and the blue square behind shows whether the shape
    // blends.
    auto s = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n"
                              "Shape { geometry IndexedFaceSet { colorPerVertex FALSE color DEF C ColorRGBA { color [1 0 0 1] }"
                              " coord Coordinate { point [-9 -9 1, 9 -9 1, 9 9 1, -9 9 1] } coordIndex [0 1 2 3] } }\n"
                              "Shape { appearance Appearance { material Material { diffuseColor 0 0 1 } }"
                              " geometry IndexedFaceSet { coord Coordinate { point [-9 -9 0, 9 -9 0, 9 9 0, -9 9 0] } coordIndex [0 1 2 3] } }\n",
                              "t.x3dv");
    auto prepared = prepareScene(*s);
    auto r = offscreen(16, 16);
    ASSERT_TRUE(r);
    r->setScene(prepared);
    Camera cam;
    cam.fitClipPlanes(prepared->bounds);
    EXPECT_LE(colorDistance(pixel(r->render(cam), 8, 8), QColor(255, 0, 0)), 3);
    // Starting from opaque, the loop goes to half alpha and back to 1, so the shape has to change
    // pass in both directions.
    for (const auto &[alpha, seen] : {std::pair{0.5f, QColor(128, 0, 128)}, std::pair{1.0f, QColor(255, 0, 0)}}) {
        SCOPED_TRACE(alpha);
        s->findDef("C")->set(vrml::ColorRGBA::color, std::vector<vrml::RGBA>{{1, 0, 0, alpha}});
        // setScene() is not called again: the changed items are refreshed in the prepared scene
        // and handed to the renderer. Without this step the new colour would not reach the
        // picture. The clip planes remain valid as no geometry moves.
        r->renderer().updateItems(refreshChangedItems(*prepared));
        const QColor got = pixel(r->render(cam), 8, 8);
        EXPECT_LE(colorDistance(got, seen), 3) << got.name().toStdString();
    }
}

// LineProperties' linetype breaks lines into dashes and dots of fixed lengths on screen,
// longer for wider lines; unknown types and properties not applied draw solid.
TEST(X3dRender, LineTypesDashTheLine)
{
    auto r = offscreen(96, 16);
    ASSERT_TRUE(r);
    struct Case {
        const char *properties;
        std::set<int> dashes; // lengths of the lit runs inside the row; empty: the row is lit end to end
    };
    // Types 4 and 5 alternate two lengths. Twice the width doubles the dash of type 2 from 8
    // pixels to 16. Type 9 is unknown and must draw solid, as must type 2 when it is not applied.
    const Case cases[] = {
        {"linetype 1", {}},
        {"linetype 2", {8}},
        {"linetype 3", {2}},
        {"linetype 4", {8, 2}},
        {"linetype 5", {6, 2}},
        {"linetype 2 linewidthScaleFactor 2", {16}},
        {"linetype 9", {}},
        {"linetype 2 applied FALSE", {}},
    };
    // The line reaches far beyond both sides of the view, so its own ends never appear as gaps.
    for (const char *geometry : {"IndexedLineSet { coord Coordinate { point [-99 0 0, 99 0 0] } coordIndex [0 1] }",
                                 "Polyline2D { lineSegments [-99 0, 99 0] }"})
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(geometry) + " " + c.properties);
            auto scene = prepared(std::string("Shape { appearance Appearance { material Material { emissiveColor 1 1 1 } "
                                              "lineProperties LineProperties { ") +
                                  c.properties + " } } geometry " + geometry + " }\n");
            r->setScene(scene);
            Camera cam;
            cam.fitClipPlanes(scene->bounds);
            const QImage img = r->render(cam);
            // One entry per column: 1 if a white pixel lies in the four rows about the middle.
            // This finds the line whichever of the middle rows it falls on, and also when it is
            // two pixels wide.
            std::vector<int> row;
            for (int x = 0; x < img.width(); ++x) {
                bool lit = false;
                for (int y = 6; y < 10; ++y) lit = lit || colorDistance(pixel(img, x, y), Qt::white) < 8;
                row.push_back(lit);
            }
            std::set<int> runs;
            bool whole = true;
            // Splits the row into stretches of equal value. A lit stretch that touches the left or
            // right edge may be cut off by it, so its length is not recorded. With columns 0 to 4
            // lit, 5 to 9 dark and 10 to 17 lit, only the last is kept, as 8.
            for (int x = 0; x < int(row.size());) {
                int end = x;
                while (end < int(row.size()) && row[std::size_t(end)] == row[std::size_t(x)]) ++end;
                if (!row[std::size_t(x)]) whole = false;
                else if (x > 0 && end < int(row.size())) runs.insert(end - x);
                x = end;
            }
            // A solid line has no dark column, and there are no dash lengths to compare.
            if (c.dashes.empty()) {
                EXPECT_TRUE(whole);
                continue;
            }
            EXPECT_FALSE(whole);
            // The check runs both ways. Here a measured run must be within a pixel of an expected
            // length; the loop after it demands that each expected length turns up, so a dash-dot
            // line that lost its dots fails there.
            for (int run : runs)
                EXPECT_TRUE(std::any_of(c.dashes.begin(), c.dashes.end(), [&](int d) { return std::abs(run - d) <= 1; }))
                    << "a dash of " << run << " pixels";
            for (int d : c.dashes)
                EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [&](int run) { return std::abs(run - d) <= 1; }))
                    << "no dash of " << d << " pixels";
        }
}

namespace {

// A quad filling the view, unlit (white before the first stage), with the given appearance
// pieces and texCoord.
std::string multiTextured(const std::string &texture, const std::string &more, const std::string &texCoord)
{
    // No Material is given, which leaves the shape unlit, so the texture stages alone decide the
    // colour. The quad is larger than the view, and an empty texCoord leaves the mapping to the
    // default.
    return "Shape { appearance Appearance { texture " + texture + " " + more +
           " } geometry IndexedFaceSet { coord Coordinate { point [-9 -9 0, 9 -9 0, 9 9 0, -9 9 0] }"
           " coordIndex [0 1 2 3] " + texCoord + " } }\n";
}

// Sets the scene, draws it with a default camera fitted in depth and returns the pixel at (8, 8),
// the middle of the 16 by 16 renderers used below.
QColor centre(OffscreenRenderer &r, const std::shared_ptr<PreparedScene> &scene)
{
    r.setScene(scene);
    Camera cam;
    cam.fitClipPlanes(scene->bounds);
    return pixel(r.render(cam), 8, 8);
}

} // namespace

// Each stage meets what the stages before it made by its mode, the texture first.
TEST(X3dRender, MultiTextureModesCombineTheStages)
{
    auto r = offscreen(16, 16);
    ASSERT_TRUE(r);
    struct Case {
        const char *mode;
        QColor seen; // first stage (0.25 0.125 0.5) over white, second (0.25 0.5 0.75)
    };
    // After the first stage the colour is (64, 32, 128), and the second texture is (64, 128, 192).
    // MODULATE multiplies them and MODULATE2X doubles that. ADD clamps 128 + 192 to 255. ADDSIGNED
    // takes 128 off the sum, so the green 160 becomes 32. SUBTRACT takes the earlier colour from
    // the texture: 128 - 32 = 96 in green, and red ends at 0. SELECTARG2 and OFF pass the first
    // stage's result on.
    const Case cases[] = {
        {"MODULATE", QColor(16, 16, 96)},    {"REPLACE", QColor(64, 128, 191)},   {"ADD", QColor(128, 159, 255)},
        {"SUBTRACT", QColor(0, 96, 64)},     {"MODULATE2X", QColor(32, 32, 191)}, {"ADDSIGNED", QColor(0, 32, 191)},
        {"SELECTARG2", QColor(64, 32, 128)}, {"OFF", QColor(64, 32, 128)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        auto scene = prepared(multiTextured(std::string("MultiTexture { mode [ \"MODULATE\" \"") + c.mode +
                                                "\" ] texture [ PixelTexture { image 1 1 3 0x402080 } "
                                                "PixelTexture { image 1 1 3 0x4080C0 } ] }",
                                            "", ""));
        const QColor seen = centre(*r, scene);
        EXPECT_LE(colorDistance(seen, c.seen), 3) << seen.name().toStdString();
    }
    // A mode not drawn here modulates, with one warning for all the shapes using it.
    auto scene = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n" +
                                      multiTextured("DEF M MultiTexture { mode [ \"MODULATE\" \"DOTPRODUCT3\" ] texture [ "
                                                    "PixelTexture { image 1 1 3 0x402080 } PixelTexture { image 1 1 3 0x4080C0 } ] }",
                                                    "", "") +
                                      multiTextured("USE M", "", ""),
                                  "test.x3dv");
    auto p = prepareScene(*scene);
    // The same colour as in the MODULATE row above.
    EXPECT_LE(colorDistance(centre(*r, p), QColor(16, 16, 96)), 3);
    EXPECT_EQ(std::count_if(p->diagnostics.begin(), p->diagnostics.end(),
                            [](const vrml::Diagnostic &d) { return d.message.find("DOTPRODUCT3") != std::string::npos; }),
              1);
}

// Stage i reads MultiTextureCoordinate's set i (the last one when fewer) through
// MultiTextureTransform's transform i; a second stage picks its texel from a red | green
// texture by them.
TEST(X3dRender, MultiTextureStagesReadTheirOwnCoordinates)
{
    auto r = offscreen(16, 16);
    ASSERT_TRUE(r);
    // Both stages replace, so the second one alone decides the colour: red from the left texel or
    // green from the right. Blue would mean that it was not drawn.
    const std::string texture =
        "MultiTexture { mode [ \"REPLACE\" \"REPLACE\" ] texture [ PixelTexture { image 1 1 3 0x0000FF } "
        "PixelTexture { image 2 1 3 0xFF0000 0x00FF00 } ] }";
    // The four corners share one coordinate, so the whole quad reads a single spot. In a texture
    // two texels wide, 0.25 and 0.75 are the texel centres, where filtering does not mix in the
    // neighbour.
    const std::string red = "TextureCoordinate { point [0.25 0.5, 0.25 0.5, 0.25 0.5, 0.25 0.5] }";
    const std::string green = "TextureCoordinate { point [0.75 0.5, 0.75 0.5, 0.75 0.5, 0.75 0.5] }";
    struct Case {
        const char *name;
        std::string transform, texCoord;
        QColor seen;
    };
    // In the first row the second stage turns green only by reading set 1. With a single set, or a
    // plain TextureCoordinate, it falls back to the red spot. In the last row both sets point at
    // red, and the second transform moves 0.25 to 0.75, which is green; the first transform would
    // have left it red.
    const Case cases[] = {
        {"own set", "", "texCoord MultiTextureCoordinate { texCoord [ " + red + " " + green + " ] }", Qt::green},
        {"one set for both", "", "texCoord MultiTextureCoordinate { texCoord [ " + red + " ] }", Qt::red},
        {"plain coordinates", "", "texCoord " + red, Qt::red},
        {"own transform",
         "textureTransform MultiTextureTransform { textureTransform [ TextureTransform { } "
         "TextureTransform { translation 0.5 0 } ] }",
         "texCoord MultiTextureCoordinate { texCoord [ " + red + " " + red + " ] }", Qt::green},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QColor seen = centre(*r, prepared(multiTextured(texture, c.transform, c.texCoord)));
        EXPECT_LE(colorDistance(seen, c.seen), 3) << seen.name().toStdString();
    }
}
