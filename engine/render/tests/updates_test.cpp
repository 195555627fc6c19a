// Incremental changes after upload: item transforms and meshes, animated frames, and field
// changes in the scene model picked up by refreshChangedItems.
#include "SceneFixture.h"

#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

const QColor kBg(0xC0, 0xDC, 0xC0);
const QColor kWhite(255, 255, 255);

QMatrix4x4 at(float x, float y)
{
    QMatrix4x4 m;
    m.translate(x, y, 0);
    return m;
}

} // namespace

TEST(Updates, ItemTransformAndMeshChangesReachTheScreen)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    auto small = quadMesh(-0.5f, -0.5f, 0.5f, 0.5f);
    for (int i = 0; i < 3; ++i) scene->items.push_back(item(small, 0, at(float(i) * 3 - 3, 0))); // one batch
    r->setScene(scene);
    EXPECT_EQ(pixel(r->render(Camera{}), 32, 32), kWhite);
    EXPECT_EQ(pixel(r->render(Camera{}), 32, 16), kBg);

    // Move the middle item up: same batch, re-packed in place.
    r->renderer().scene()->items[1].transform = at(0, 2);
    const int moved[] = {1};
    r->renderer().updateItems(moved);
    QImage img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 32, 32), kBg);
    EXPECT_EQ(pixel(img, 32, 16), kWhite);
    EXPECT_EQ(pixel(img, 9, 32), kWhite) << "the others stay";

    // A bigger mesh and a new appearance: the item changes batch.
    r->renderer().scene()->items[1].mesh = quadMesh(-2, -2, 2, 2);
    r->renderer().scene()->items[1].transform = QMatrix4x4{};
    r->renderer().scene()->appearances.push_back(lit(diffuse(1, 0, 0)));
    r->renderer().scene()->items[1].appearance = 1;
    r->renderer().updateItems(moved);
    img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 32, 32), QColor(255, 0, 0)) << "red, lit head on";
}

// A batch big enough that a software renderer draws straight from its arrays: a re-pack
// gives the buffers new arrays, and the old ones must not be drawn from again.
TEST(Updates, BigMeshMovedAfterUploadDrawsInItsNewPlace)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    scene->items.push_back(item(stackedQuads(100'000, -0.5f, -0.5f, 0.5f, 0.5f), 0)); // 400 000 vertices
    r->setScene(scene);
    EXPECT_EQ(pixel(r->render(Camera{}), 32, 32), kWhite);

    r->renderer().scene()->items[0].transform = at(0, 2);
    const int moved[] = {0};
    r->renderer().updateItems(moved);
    for (int frame = 0; frame < 2; ++frame) {
        const QImage img = r->render(Camera{});
        EXPECT_EQ(pixel(img, 32, 32), kBg) << "frame " << frame;
        EXPECT_EQ(pixel(img, 32, 16), kWhite) << "frame " << frame;
    }
    r->setScene(nullptr);
    EXPECT_EQ(pixel(r->render(Camera{}), 32, 16), kBg);
}

TEST(Updates, AnimatedTransformMovesWithoutReupload)
{
    auto s = vrml::readString("#VRML V2.0 utf8\nDEF T Transform { children Shape { geometry Box {} } }", "t.wrl");
    PrepareOptions o;
    const vrml::Node *target = s->findDef("T").get();
    o.animated = [&](const vrml::Node &n) { return &n == target; };
    auto prepared = prepareScene(*s, o);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->frames.size(), 2u);
    EXPECT_EQ(prepared->frames[1].kind, Frame::Kind::Animated);
    EXPECT_EQ(prepared->frames[1].source, target);

    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    r->setScene(prepared);
    EXPECT_EQ(pixel(r->render(Camera{}), 32, 32), kWhite);
    r->renderer().setFrameTransform(1, at(3, 0));
    QImage img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 32, 32), kBg);
    EXPECT_EQ(pixel(img, 55, 32), kWhite);
}

TEST(Updates, TurnedSwitchShowsItsNewChoiceWithoutReupload)
{
    // Choice 0 on the left, choice 1 on the right; the Switch starts on choice 1.
    auto s = vrml::readString("#VRML V2.0 utf8\nDEF S Switch { whichChoice 1 choice [\n"
                              " Transform { translation -3 0 0 children Shape { geometry Box {} } }\n"
                              " Transform { translation 3 0 0 children Shape { geometry Box {} } } ] }",
                              "s.wrl");
    PrepareOptions o;
    const vrml::Node *target = s->findDef("S").get();
    o.animated = [&](const vrml::Node &n) { return &n == target; };
    auto prepared = prepareScene(*s, o);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->items.size(), 2u) << "every choice is prepared";
    const int left = prepared->items[0].frame, right = prepared->items[1].frame;
    ASSERT_EQ(prepared->frames[std::size_t(left)].kind, Frame::Kind::SwitchChoice);

    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    r->setScene(prepared);
    QImage img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 9, 32), kBg);
    EXPECT_EQ(pixel(img, 55, 32), kWhite);

    r->renderer().setFrameChoice(left, 0);
    r->renderer().setFrameChoice(right, 0);
    img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 9, 32), kWhite);
    EXPECT_EQ(pixel(img, 55, 32), kBg);

    // -1 (and any choice out of range) shows none.
    r->renderer().setFrameChoice(left, -1);
    r->renderer().setFrameChoice(right, -1);
    img = r->render(Camera{});
    EXPECT_EQ(pixel(img, 9, 32), kBg);
    EXPECT_EQ(pixel(img, 55, 32), kBg);
}

TEST(Updates, FieldChangesInTheModelRefreshTheirItems)
{
    auto s = vrml::readString("#VRML V2.0 utf8\n"
                              "Shape { appearance Appearance { material DEF M Material { diffuseColor 1 0 0 } } "
                              "geometry DEF B Box { size 1 1 1 } }\n"
                              "Transform { translation 3 0 0 children Shape { geometry Sphere { radius 0.5 } } }",
                              "t.wrl");
    auto prepared = prepareScene(*s);
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    r->setScene(prepared);
    EXPECT_TRUE(refreshChangedItems(*prepared).empty()) << "nothing changed yet";

    s->findDef("M")->set(vrml::Material::diffuseColor, vrml::ColorRGB{0, 0, 1});
    auto changed = refreshChangedItems(*prepared);
    EXPECT_EQ(changed, std::vector<int>{0});
    r->renderer().updateItems(changed);
    QColor c = pixel(r->render(Camera{}), 32, 32);
    EXPECT_EQ(c.red(), 0);
    EXPECT_GT(c.blue(), 150);

    // An animated colour changes its appearance in place instead of adding one per frame.
    const std::size_t appearances = prepared->appearances.size();
    for (int frame = 1; frame <= 10; ++frame) {
        s->findDef("M")->set(vrml::Material::diffuseColor, vrml::ColorRGB{0, float(frame) / 10, 0});
        r->renderer().updateItems(refreshChangedItems(*prepared));
    }
    EXPECT_EQ(prepared->appearances.size(), appearances);
    c = pixel(r->render(Camera{}), 32, 32);
    EXPECT_EQ(c.red(), 0);
    EXPECT_GT(c.green(), 150);

    // A geometry change re-packs: the box grows to cover a corner pixel.
    EXPECT_EQ(pixel(r->render(Camera{}), 20, 20), kBg);
    s->findDef("B")->set(vrml::Box::size, vrml::Vec3f{4, 4, 4});
    r->renderer().updateItems(refreshChangedItems(*prepared));
    EXPECT_NE(pixel(r->render(Camera{}), 20, 20), kBg);
}
