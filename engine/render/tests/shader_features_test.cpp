// A surface program built for a scene's own features draws that scene as the full one does.
#include "SceneFixture.h"

#include "render/detail/TextureImage.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

std::shared_ptr<PreparedScene> litBoxes()
{
    auto scene = std::make_shared<PreparedScene>();
    scene->appearances.push_back(lit(diffuse(0.8f, 0.3f, 0.1f)));
    QMatrix4x4 turn;
    turn.rotate(30, 1, 1, 0);
    scene->items.push_back(item(boxMesh(2, 2, 2), 1, turn));
    scene->items.push_back(item(quadMesh(-4, -4, 4, 4, -3), 0));
    Light sun;
    sun.direction = QVector3D(-0.3f, -0.5f, -0.8f).normalized();
    scene->lights.push_back(sun);
    return scene;
}

Light local(Light::Type type)
{
    Light l;
    l.type = type;
    l.location = QVector3D(1, 1, 3);
    l.direction = QVector3D(0, 0, -1);
    l.cutOffAngle = 0.6f;
    l.beamWidth = 0.4f;
    return l;
}

QImage draw(const std::shared_ptr<PreparedScene> &scene, ShaderFeatures features)
{
    OffscreenRenderer r;
    QString error;
    EXPECT_TRUE(r.create(QSize(64, 64), &error, features)) << error.toStdString();
    r.setScene(scene);
    return r.render(Camera{});
}

} // namespace

TEST(ShaderFeatures, ASceneDrawsTheSameWithOnlyWhatItUses)
{
    const struct {
        const char *name;
        void (*add)(PreparedScene &);
        ShaderFeatures expected;
    } cases[] = {
        {"directional light only", [](PreparedScene &) {}, {false, false, false}},
        {"texture",
         [](PreparedScene &s) {
             static const std::uint32_t px[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
             s.textures.push_back(Texture{textureFromSFImage(2, 2, 3, px), false, false});
             s.appearances[1].texture = 0;
         },
         {true, false, false}},
        {"fog", [](PreparedScene &s) { s.fog = Fog{QVector3D(0.2f, 0.2f, 1), false, 15.0f}; }, {false, true, false}},
        {"point light", [](PreparedScene &s) { s.lights.push_back(local(Light::Type::Point)); }, {false, false, true}},
        {"spot light", [](PreparedScene &s) { s.lights.push_back(local(Light::Type::Spot)); }, {false, false, true}},
    };
    for (const auto &c : cases) {
        auto scene = litBoxes();
        c.add(*scene);
        const ShaderFeatures f = ShaderFeatures::of(*scene);
        EXPECT_EQ(f.textures, c.expected.textures) << c.name;
        EXPECT_EQ(f.fog, c.expected.fog) << c.name;
        EXPECT_EQ(f.localLights, c.expected.localLights) << c.name;
        const QImage own = draw(scene, f), full = draw(scene, ShaderFeatures{});
        ASSERT_EQ(own.size(), full.size());
        int worst = 0;
        for (int y = 0; y < own.height(); ++y)
            for (int x = 0; x < own.width(); ++x)
                worst = std::max(worst, colorDistance(own.pixelColor(x, y), full.pixelColor(x, y)));
        EXPECT_LE(worst, 1) << c.name;
    }
}
