// Inline: relative URLs, contents kept with the node, cycles and depth stopped.
#include "TestWorld.h"

#include "vrml/Traverse.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

TEST(Inline, LoadsRelativeToTheIncludingWorld)
{
    TempDir dir;
    dir.write("parts/wheel.wrl", "#VRML V2.0 utf8\nDEF W Shape { geometry Cylinder {} }\nInline { url \"hub.wrl\" }\n");
    dir.write("parts/hub.wrl", "#VRML V2.0 utf8\nShape { geometry Sphere {} }\n");
    std::string main = dir.write("car.wrl", "#VRML V2.0 utf8\nInline { url [ \"missing.wrl\" \"parts/wheel.wrl\" ] }\n"
                                            "DEF W Transform {}\n");
    auto scene = readFile(main);
    ASSERT_TRUE(scene->ok);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const Node &in = *scene->roots.at(0);
    ASSERT_TRUE(in.inlineScene());
    EXPECT_EQ(in.inlineScene()->url, dir.path("parts/wheel.wrl"));
    ASSERT_EQ(in.inlineChildren().size(), 2u);
    EXPECT_TRUE(in.inlineChildren()[0]->is<Shape>());
    EXPECT_EQ(in.inlineChildren()[1]->inlineChildren().size(), 1u);
    // Each file has its own DEF names.
    EXPECT_TRUE(scene->findDef("W")->is<Transform>());
    EXPECT_TRUE(in.inlineScene()->findDef("W")->is<Shape>());
}

TEST(Inline, ProblemsInsideNameTheirFile)
{
    TempDir dir;
    dir.write("bad.wrl", "#VRML V2.0 utf8\nShape { geometry Box { size q } }\n");
    auto scene = readFile(dir.write("w.wrl", "#VRML V2.0 utf8\nInline { url \"bad.wrl\" }\n"));
    ASSERT_EQ(scene->errorCount(), 1u) << allMessages(*scene);
    EXPECT_EQ(scene->diagnostics[0].file, dir.path("bad.wrl"));
    EXPECT_EQ(scene->diagnostics[0].line, 2u);
}

TEST(Inline, CyclesAreStopped)
{
    TempDir dir;
    dir.write("a.wrl", "#VRML V2.0 utf8\nShape {}\nInline { url \"b.wrl\" }\n");
    dir.write("b.wrl", "#VRML V2.0 utf8\nInline { url \"a.wrl\" }\n");
    auto scene = readFile(dir.path("a.wrl"));
    EXPECT_TRUE(scene->ok);
    EXPECT_TRUE(hasMessage(*scene, "includes itself")) << allMessages(*scene);
    auto self = readFile(dir.write("self.wrl", "#VRML V2.0 utf8\nInline { url \"self.wrl\" }\n"));
    EXPECT_TRUE(hasMessage(*self, "includes itself")) << allMessages(*self);
}

TEST(Inline, DepthIsLimited)
{
    TempDir dir;
    for (int i = 0; i < 30; ++i)
        dir.write("l" + std::to_string(i) + ".wrl",
                  "#VRML V2.0 utf8\nShape {}\nInline { url \"l" + std::to_string(i + 1) + ".wrl\" }\n");
    auto scene = readFile(dir.path("l0.wrl"));
    EXPECT_TRUE(hasMessage(*scene, "Inline nested deeper than 16 levels")) << allMessages(*scene);
}

TEST(Inline, MissingFileAndNoFetcherAreWarnings)
{
    auto scene = world("Inline { url [ \"nope.wrl\" \"http://example.invalid/w.wrl\" ] }");
    EXPECT_TRUE(scene->ok);
    EXPECT_EQ(scene->errorCount(), 0u);
    EXPECT_TRUE(hasMessage(*scene, "Inline not loaded")) << allMessages(*scene);
    EXPECT_FALSE(scene->roots.at(0)->inlineScene());
}

} // namespace
