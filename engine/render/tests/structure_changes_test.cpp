// Which run-time changes need a new prepare: children that come or go, and moves or turns
// of Transforms and Switches that have no frames. Moves of framed ones and Shape-level
// changes do not (frames and refreshChangedItems follow them).
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <tuple>

using namespace vistaro;
using namespace vistaro::render;

namespace {

const char *kWorld = "#VRML V2.0 utf8\n"
                     "DEF G Group { children DEF S1 Shape { appearance Appearance { material DEF M Material {} } geometry Box {} } }\n"
                     "DEF A Transform { children Shape { geometry Sphere {} } }\n"
                     "DEF T Transform { children Shape { geometry Cone {} } }\n"
                     "DEF W Switch { whichChoice 0 choice [ Shape { geometry Box {} } Shape { geometry Sphere {} } ] }\n"
                     "DEF V Switch { whichChoice 0 choice [ Shape { geometry Box {} } ] }\n";

struct Case {
    const char *what;
    std::function<void(vrml::Scene &)> change;
    bool needsPrepare;
    const char *moved; // DEF name expected in moved, or nullptr
};

} // namespace

TEST(StructureChanges, OnlyWhatFramesCannotFollowNeedsANewPrepare)
{
    const std::vector<Case> cases{
        {"nothing", [](vrml::Scene &) {}, false, nullptr},
        {"a material colour", [](vrml::Scene &s) { s.findDef("M")->set(vrml::Material::diffuseColor, vrml::ColorRGB{1, 0, 0}); },
         false, nullptr},
        {"a framed Transform moves",
         [](vrml::Scene &s) { s.findDef("A")->set(vrml::Transform::translation, vrml::Vec3f{1, 0, 0}); }, false, nullptr},
        {"a framed Switch turns", [](vrml::Scene &s) { s.findDef("W")->set(vrml::Switch::whichChoice, 1); }, false,
         nullptr},
        {"a child added to a Group",
         [](vrml::Scene &s) {
             auto kids = s.findDef("G")->mfNode(vrml::Group::children);
             kids.push_back(s.findDef("S1"));
             s.findDef("G")->set(vrml::Group::children, kids);
         },
         true, nullptr},
        {"children of a framed Transform removed",
         [](vrml::Scene &s) { s.findDef("A")->set(vrml::Transform::children, std::vector<vrml::NodePtr>{}); }, true,
         nullptr},
        {"a Transform without a frame moves",
         [](vrml::Scene &s) { s.findDef("T")->set(vrml::Transform::translation, vrml::Vec3f{0, 2, 0}); }, true, "T"},
        {"a Switch without frames turns", [](vrml::Scene &s) { s.findDef("V")->set(vrml::Switch::whichChoice, -1); },
         true, "V"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto scene = vrml::readString(kWorld, "s.wrl");
        const vrml::Node *a = scene->findDef("A").get(), *w = scene->findDef("W").get();
        PrepareOptions o;
        o.animated = [&](const vrml::Node &n) { return &n == a || &n == w; };
        auto prepared = prepareScene(*scene, o);
        ASSERT_TRUE(prepared);
        c.change(*scene);
        std::vector<const vrml::Node *> moved;
        EXPECT_EQ(structureChanged(*prepared, moved), c.needsPrepare);
        if (c.moved)
            EXPECT_EQ(moved, std::vector<const vrml::Node *>{scene->findDef(c.moved).get()});
        else
            EXPECT_TRUE(moved.empty());
        // Seen once: the same state is no change the next time.
        moved.clear();
        EXPECT_FALSE(structureChanged(*prepared, moved));
    }
}

TEST(StructureChanges, ANewPrepareTakesOverDecodedTextures)
{
    auto scene = vrml::readString("#VRML V2.0 utf8\n"
                                  "DEF G Group { children Shape { appearance Appearance {\n"
                                  "  texture DEF P PixelTexture { image 2 1 3 0xFF0000 0x00FF00 } } geometry Box {} } }\n",
                                  "t.wrl");
    auto first = prepareScene(*scene);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->textures.size(), 1u);
    ASSERT_TRUE(first->textures[0].image);

    PrepareOptions again;
    again.decodedTextures = first.get();
    auto second = prepareScene(*scene, again);
    ASSERT_EQ(second->textures.size(), 1u);
    EXPECT_EQ(second->textures[0].image, first->textures[0].image) << "taken over, not decoded again";

    // A changed texture node is read again.
    scene->findDef("P")->set(vrml::PixelTexture::image, vrml::Image{1, 1, 3, {0x0000FF}});
    auto third = prepareScene(*scene, again);
    ASSERT_EQ(third->textures.size(), 1u);
    EXPECT_NE(third->textures[0].image, first->textures[0].image);
    EXPECT_EQ(third->textures[0].image->image.width(), 1);
}

TEST(StructureChanges, AnInlineChangesWithWhatItShowsNotWithItsUrl)
{
    const char *x3d = "#X3D V3.3 utf8\nPROFILE Immersive\n";
    auto scene = vrml::readString(std::string(x3d) + "DEF I Inline { url \"a.x3dv\" load FALSE }\n", "w.x3dv");
    const vrml::NodePtr inl = scene->findDef("I");
    const auto content = [&] { return vrml::readString(std::string(x3d) + "Shape { geometry Box {} }\n", "a.x3dv"); };
    // What the runtime does when a read arrives or the content goes.
    const auto arrive = [&](std::shared_ptr<vrml::Scene> s) {
        inl->setInlineScene(std::move(s));
        inl->touch(vrml::Inline::url);
    };
    const auto url = [&](const char *u) { inl->set(vrml::Inline::url, std::vector<std::string>{u}); };
    const auto load = [&](bool on) { inl->set(vrml::Inline::load, on); };
    arrive(content());
    auto prepared = prepareScene(*scene);
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(prepared->items.empty());

    // In turn, on one prepared scene, as the viewer sees them frame after frame.
    const std::vector<std::tuple<const char *, std::function<void()>, bool>> steps{
        {"a new url while hidden", [&] { url("b.x3dv"); }, false},
        {"content goes while hidden", [&] { arrive(nullptr); }, false},
        {"content arrives while hidden", [&] { arrive(content()); }, false},
        {"shown", [&] { load(true); }, true},
        {"shown again", [&] { load(true); }, false},
        {"a new url while shown, before its file arrives", [&] { url("c.x3dv"); }, false},
        {"new content arrives", [&] { arrive(content()); }, true},
        {"hidden", [&] { load(false); }, true},
    };
    std::vector<const vrml::Node *> moved;
    for (const auto &[what, change, needsPrepare] : steps) {
        SCOPED_TRACE(what);
        change();
        EXPECT_EQ(structureChanged(*prepared, moved), needsPrepare);
    }
    EXPECT_TRUE(moved.empty());
}
