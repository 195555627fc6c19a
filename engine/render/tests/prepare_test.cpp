// Scene model -> prepared scene: transforms, sharing, grouping nodes, light scopes, bindables,
// textures by URL, diagnostics, cancellation.
#include "render/ScenePreparer.h"

#include "vrml/Reader.h"
#include "vrml/tests/MapFetcher.h"

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <QUrl>

#include <map>

#include <thread>

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;

namespace {

std::shared_ptr<vrml::Scene> read(const std::string &body, const std::string &url = "test.wrl")
{
    auto s = vrml::readString("#VRML V2.0 utf8\n" + body, url);
    EXPECT_TRUE(s->ok);
    return s;
}

std::shared_ptr<PreparedScene> prepare(const std::string &body)
{
    auto s = read(body);
    PrepareOptions o;
    o.buildBatches = false;
    auto p = prepareScene(*s, o);
    EXPECT_TRUE(p);
    return p;
}

bool near(QVector3D a, QVector3D b) { return (a - b).length() < 1e-4f; }

bool hasDiagnostic(const PreparedScene &p, const char *part)
{
    for (const auto &d : p.diagnostics)
        if (d.message.find(part) != std::string::npos) return true;
    return false;
}

} // namespace

TEST(Prepare, TransformFieldsComposeInTheStandardOrder)
{
    auto s = read("DEF T Transform { translation 1 2 3 rotation 0 0 1 1.5708 scale 2 1 1 "
                  "scaleOrientation 0 0 1 0.7854 center 1 0 0 }");
    QMatrix4x4 m = transformMatrix(*s->findDef("T"));
    // Reference: T * C * R * SR * S * -SR * -C applied to a point.
    QMatrix4x4 ref;
    ref.translate(1, 2, 3);
    ref.translate(1, 0, 0);
    ref.rotate(90, 0, 0, 1);
    ref.rotate(45, 0, 0, 1);
    ref.scale(2, 1, 1);
    ref.rotate(-45, 0, 0, 1);
    ref.translate(-1, 0, 0);
    for (QVector3D p : {QVector3D(0, 0, 0), QVector3D(1, 1, 1), QVector3D(-2, 0.5f, 3)})
        EXPECT_TRUE(near(m.map(p), ref.map(p)));

    auto t = read("DEF X TextureTransform { translation 0.5 0 rotation 1.5708 scale 2 2 center 0.5 0.5 }");
    QMatrix3x3 tt = textureTransformMatrix(*t->findDef("X"));
    // (0,0): translate -> (0.5,0); about centre: rotate 90 -> (1,0.5)... then scale about centre.
    auto apply = [&](float s0, float t0) {
        return QVector3D(tt(0, 0) * s0 + tt(0, 1) * t0 + tt(0, 2), tt(1, 0) * s0 + tt(1, 1) * t0 + tt(1, 2), 0);
    };
    // Tc' = -C S R C T Tc: (0,0) -T-> (0.5,0) -C-> (1,0.5) -R-> (-0.5,1) -S-> (-1,2) - C -> (-1.5,1.5)
    EXPECT_TRUE(near(apply(0, 0), QVector3D(-1.5f, 1.5f, 0)));
}

TEST(Prepare, SharedGeometryIsBuiltOnceAndPlacedPerUse)
{
    auto p = prepare("DEF S Shape { geometry Box {} }\n"
                     "Transform { translation 5 0 0 children USE S }\n"
                     "Transform { translation 0 5 0 scale 2 2 2 children USE S }");
    ASSERT_EQ(p->items.size(), 3u);
    EXPECT_EQ(p->items[0].mesh, p->items[1].mesh);
    EXPECT_EQ(p->items[0].mesh, p->items[2].mesh);
    EXPECT_TRUE(near(p->items[1].transform.map(QVector3D()), QVector3D(5, 0, 0)));
    EXPECT_NEAR(p->bounds.max[1], 7.0f, 1e-4f) << "scaled copy reaches 5 + 2";
    EXPECT_NEAR(p->bounds.max[0], 6.0f, 1e-4f);
}

TEST(Prepare, SwitchLodAndBillboardChooseWhatIsDrawn)
{
    auto p = prepare("Switch { whichChoice 1 choice [ Shape { geometry Box {} } Shape { geometry Sphere {} } ] }\n"
                     "Switch { choice Shape { geometry Box {} } }\n"
                     "LOD { center 0 0 -10 range [5, 20] level [ Shape { geometry Box {} } Shape { geometry Cone {} } ] }\n"
                     "Billboard { axisOfRotation 0 0 0 children Shape { geometry Cylinder {} } }");
    // Switch: only the sphere; LOD: both levels as frames; Billboard: one frame.
    ASSERT_EQ(p->items.size(), 4u);
    EXPECT_EQ(p->items[0].frame, 0);
    ASSERT_EQ(p->lods.size(), 1u);
    EXPECT_EQ(p->lods[0].levels, 2);
    EXPECT_EQ(p->lods[0].range, (std::vector<float>{5, 20}));
    EXPECT_TRUE(near(p->lods[0].center, QVector3D(0, 0, -10)));
    const Frame &l0 = p->frames[std::size_t(p->items[1].frame)], &l1 = p->frames[std::size_t(p->items[2].frame)];
    EXPECT_EQ(l0.kind, Frame::Kind::LodLevel);
    EXPECT_EQ(l0.level, 0);
    EXPECT_EQ(l1.level, 1);
    const Frame &bb = p->frames[std::size_t(p->items[3].frame)];
    EXPECT_EQ(bb.kind, Frame::Kind::Billboard);
    EXPECT_TRUE(bb.axisOfRotation.isNull());
}

TEST(Prepare, DirectionalLightsScopeToTheirGroupPointLightsAreGlobal)
{
    auto p = prepare("Group { children [ DirectionalLight { direction 1 0 0 } Shape { geometry Box {} }"
                     "  Transform { rotation 0 1 0 3.14159 children Shape { geometry Box {} } } ] }\n"
                     "Shape { geometry Sphere {} }\n"
                     "Transform { scale 2 2 2 translation 1 0 0 children PointLight { location 1 0 0 radius 3 } }\n"
                     "DirectionalLight { on FALSE }");
    ASSERT_EQ(p->items.size(), 3u);
    ASSERT_EQ(p->lights.size(), 2u) << "lights that are off are dropped";
    const auto &inGroup = p->scopes[std::size_t(p->items[0].scope)];
    EXPECT_EQ(inGroup, std::vector<int>{0});
    EXPECT_EQ(p->items[1].scope, p->items[0].scope) << "descendants share the scope";
    EXPECT_TRUE(p->scopes[std::size_t(p->items[2].scope)].empty());
    EXPECT_TRUE(near(p->lights[0].direction, QVector3D(1, 0, 0)));
    const Light &point = p->lights[1];
    EXPECT_EQ(point.type, Light::Type::Point);
    EXPECT_TRUE(near(point.location, QVector3D(3, 0, 0)));
    EXPECT_NEAR(point.radius, 6.0f, 1e-4f);
}

TEST(Prepare, FirstBindablesAreBoundAndViewpointsListedInWorldSpace)
{
    auto p = prepare("Background { skyColor [0 0 1] }\nBackground { skyColor [1 0 0] }\n"
                     "Fog { visibilityRange 10 fogType \"EXPONENTIAL\" }\n"
                     "NavigationInfo { headlight FALSE avatarSize [0.5 2 1] }\nNavigationInfo { }\n"
                     "Viewpoint { description \"one\" }\n"
                     "Transform { translation 0 0 -5 rotation 0 1 0 1.5708 children "
                     "  Viewpoint { position 0 0 10 description \"two\" fieldOfView 0.5 } }");
    ASSERT_TRUE(p->background);
    EXPECT_TRUE(near(p->background->skyColor.at(0), QVector3D(0, 0, 1)));
    ASSERT_TRUE(p->fog);
    EXPECT_TRUE(p->fog->exponential);
    EXPECT_FLOAT_EQ(p->fog->visibilityRange, 10.0f);
    ASSERT_TRUE(p->navigationInfo);
    EXPECT_FALSE(p->navigationInfo->headlight);
    EXPECT_FLOAT_EQ(p->navigationInfo->avatarSize.at(0), 0.5f);
    ASSERT_EQ(p->viewpoints.size(), 2u);
    EXPECT_EQ(p->viewpoints[0].description, "one");
    const Viewpoint &two = p->viewpoints[1];
    EXPECT_TRUE(near(two.position, QVector3D(10, 0, -5)));
    EXPECT_TRUE(near(two.orientation.rotatedVector(QVector3D(0, 0, -1)), QVector3D(-1, 0, 0)));
    EXPECT_FLOAT_EQ(two.fieldOfView, 0.5f);
}

TEST(Prepare, TexturesLoadRelativeToTheWorldAndProblemsAreReported)
{
    QTemporaryDir dir;
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(128);
    ASSERT_TRUE(grey.save(dir.filePath("grey.png")));
    const std::string url = dir.filePath("world.wrl").toStdString();
    auto s = vrml::readString("#VRML V2.0 utf8\n"
                              "Shape { appearance Appearance { texture ImageTexture { url [\"missing.png\" \"grey.png\"] "
                              "repeatS FALSE } } geometry Box {} }\n"
                              "Shape { appearance Appearance { texture ImageTexture { url \"nowhere.png\" } } geometry Box {} }\n"
                              "Shape { appearance Appearance { texture MovieTexture { url \"film.mpg\" repeatT FALSE } } geometry Box {} }",
                              url);
    int lastProgress = -1;
    PrepareOptions o;
    o.progress = [&](int percent, const QString &) { lastProgress = percent; };
    auto p = prepareScene(*s, o);
    ASSERT_TRUE(p);
    EXPECT_EQ(lastProgress, 100);
    ASSERT_EQ(p->items.size(), 3u);
    const Appearance &a = p->appearances[std::size_t(p->items[0].appearance)];
    ASSERT_GE(a.texture, 0);
    const Texture &t = p->textures[std::size_t(a.texture)];
    ASSERT_TRUE(t.image) << "second URL used when the first fails";
    EXPECT_EQ(t.image->components, 1);
    EXPECT_EQ(t.image->image.size(), QSize(4, 2));
    EXPECT_FALSE(t.repeatS);
    EXPECT_TRUE(t.repeatT);
    EXPECT_TRUE(hasDiagnostic(*p, "nowhere.png"));
    // A movie's texture waits for the player's frames.
    const Appearance &movie = p->appearances[std::size_t(p->items[2].appearance)];
    ASSERT_GE(movie.texture, 0);
    EXPECT_FALSE(p->textures[std::size_t(movie.texture)].image);
    EXPECT_TRUE(p->textures[std::size_t(movie.texture)].repeatS);
    EXPECT_FALSE(p->textures[std::size_t(movie.texture)].repeatT);
    EXPECT_FALSE(p->batches.empty());
}

TEST(Prepare, TexturesOfNetworkFilesComeOnlyFromTheNetwork)
{
    QTemporaryDir dir;
    QImage grey(4, 2, QImage::Format_Grayscale8);
    grey.fill(128);
    ASSERT_TRUE(grey.save(dir.filePath("grey.png")));
    const std::string local = QUrl::fromLocalFile(dir.filePath("grey.png")).toString().toStdString();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImage(2, 2, QImage::Format_RGB32).save(&buffer, "PNG");
    vrml::test::MapFetcher fetcher;
    // A network library whose texture tries the local file first, and a network inline.
    const std::string textured = "Shape { appearance Appearance { texture ImageTexture { url [\"" + local +
                                 "\" \"net.png\"] } } geometry Box {} }";
    fetcher.files["http://example.com/lib.wrl"] = "#VRML V2.0 utf8\nPROTO Tile [] { " + textured + " }\n";
    fetcher.files["http://example.com/part.wrl"] = "#VRML V2.0 utf8\n" + textured + "\n";
    fetcher.files["http://example.com/net.png"] = png.toStdString();
    vrml::ReadOptions ro;
    ro.fetcher = &fetcher;
    auto s = vrml::readString("#VRML V2.0 utf8\n"
                              "EXTERNPROTO Tile [] \"http://example.com/lib.wrl#Tile\"\n"
                              "Tile {}\n"
                              "Inline { url \"http://example.com/part.wrl\" }\n"
                              "Shape { appearance Appearance { texture ImageTexture { url \"" + local + "\" } } geometry Box {} }\n",
                              dir.filePath("world.wrl").toStdString(), ro);
    ASSERT_TRUE(s->ok);
    PrepareOptions o;
    o.fetcher = &fetcher;
    auto p = prepareScene(*s, o);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->items.size(), 3u);
    std::vector<QSize> sizes;
    for (const DrawItem &it : p->items) {
        const int t = p->appearances[std::size_t(it.appearance)].texture;
        ASSERT_GE(t, 0);
        ASSERT_TRUE(p->textures[std::size_t(t)].image);
        sizes.push_back(p->textures[std::size_t(t)].image->image.size());
    }
    // The library's and the inline's textures from the network, the world's own from disk.
    EXPECT_EQ(sizes, (std::vector<QSize>{QSize(2, 2), QSize(2, 2), QSize(4, 2)}));
    int refusals = 0;
    for (const auto &d : p->diagnostics)
        refusals += d.isError() && d.message.find("refused " + local) != std::string::npos;
    EXPECT_EQ(refusals, 1); // once per URL
}

TEST(Prepare, CancelFlagStopsIt)
{
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "Transform { children Shape { geometry Box {} } }\n";
    auto s = read(body);
    std::atomic<bool> cancel{true};
    PrepareOptions o;
    o.cancel = &cancel;
    EXPECT_EQ(prepareScene(*s, o), nullptr);
}

TEST(Prepare, RunsOnAWorkerThreadIncludingText)
{
    auto s = read("Shape { geometry Text { string [\"worker\" \"thread\"] fontStyle FontStyle { family \"SANS\" } } }\n"
                  "Shape { appearance Appearance { texture PixelTexture { image 1 1 1 0xFF } } geometry Box {} }");
    std::shared_ptr<PreparedScene> p;
    std::thread worker([&] { p = prepareScene(*s); });
    worker.join();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->items.size(), 2u);
    EXPECT_GT(p->items[0].mesh->primitiveCount(), 20u);
    EXPECT_FALSE(p->batches.empty());
}

// Shapes are built side by side after the walk: their items still come in the walk's order,
// shared geometry still has one mesh, Text still draws, and geometry that draws nothing
// still leaves no item.
TEST(Prepare, ShapesBuiltSideBySideKeepTheWalkOrder)
{
    std::string body;
    constexpr int kFans = 40;
    for (int i = 0; i < kFans; ++i) {
        // A fan of i + 3 corners: i + 1 triangles, which names the shape.
        body += "DEF S" + std::to_string(i) + " Shape { geometry IndexedFaceSet { coord Coordinate { point [";
        for (int k = 0; k < i + 3; ++k) body += std::to_string(std::cos(k * 0.1)) + " " + std::to_string(std::sin(k * 0.1)) + " 0,";
        body += "] } coordIndex [";
        for (int k = 0; k < i + 3; ++k) body += std::to_string(k) + " ";
        body += "] } }\n";
        if (i == 10) body += "Shape { geometry Text { string \"between\" } }\n";
        if (i == 20) body += "Shape { geometry IndexedFaceSet { coord Coordinate { point [0 0 0] } coordIndex [0 0 0] } }\n";
        if (i == 30) body += "Transform { translation 0 0 5 children USE S3 }\n";
    }
    auto p = prepare(body);
    ASSERT_EQ(p->items.size(), std::size_t(kFans + 2)) << "the empty face set has no item";
    std::size_t at = 0;
    std::shared_ptr<const geometry::Mesh> fan3;
    for (int i = 0; i < kFans; ++i, ++at) {
        ASSERT_EQ(p->items[at].mesh->primitiveCount(), std::size_t(i + 1)) << "item " << at;
        if (i == 3) fan3 = p->items[at].mesh;
        if (i == 10) {
            EXPECT_GT(p->items[++at].mesh->primitiveCount(), 10u) << "the Text after S10";
        }
        if (i == 30) {
            EXPECT_EQ(p->items[++at].mesh, fan3) << "USE S3 shares its mesh";
            EXPECT_TRUE(near(p->items[at].transform.map(QVector3D()), QVector3D(0, 0, 5)));
        }
    }
}
