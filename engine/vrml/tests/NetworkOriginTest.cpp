// A world from the network reads no local file through Inline or EXTERNPROTO, and
// what it brings in stays a network world; local worlds read both.
#include "MapFetcher.h"
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

const char *kLocalLibrary = "#VRML V2.0 utf8\nPROTO Ball [ field SFFloat radius 1 ] { Shape { geometry Sphere {} } }\n";

bool hasError(const Scene &s, const std::string &part)
{
    for (const Diagnostic &d : s.diagnostics)
        if (d.isError() && d.message.find(part) != std::string::npos) return true;
    return false;
}

struct Fixture {
    TempDir dir;
    std::string secret = "file://" + dir.write("private.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\n");
    std::string library = "file://" + dir.write("lib.wrl", kLocalLibrary);
    MapFetcher fetcher;
    ReadOptions options;
    Fixture()
    {
        options.fetcher = &fetcher;
        // A network inline that reaches for the local file itself.
        fetcher.files["http://example.com/part.wrl"] =
            "#VRML V2.0 utf8\nShape { geometry Cone {} }\nInline { url \"" + secret + "\" }\n";
    }
    std::string world() const
    {
        return "#VRML V2.0 utf8\nEXTERNPROTO B [ field SFFloat radius ] \"" + library + "#Ball\"\n"
               "DEF BALL B {}\n"
               "DEF LOCAL Inline { url \"" + secret + "\" }\n"
               "DEF NET Inline { url \"http://example.com/part.wrl\" }\n";
    }
};

TEST(NetworkOrigin, NetworkWorldReadsNoLocalFile)
{
    Fixture f;
    auto scene = readString(f.world(), "http://example.com/world.wrl", f.options);
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_FALSE(scene->findDef("LOCAL")->inlineScene());
    EXPECT_EQ(scene->findDef("BALL")->concrete(), nullptr);
    EXPECT_TRUE(hasError(*scene, "Inline: refused " + f.secret)) << allMessages(*scene);
    EXPECT_TRUE(hasError(*scene, "EXTERNPROTO B: refused " + f.library)) << allMessages(*scene);
    // The network inline is read; its own reference to the local file is refused too.
    const auto &net = scene->findDef("NET")->inlineScene();
    ASSERT_TRUE(net);
    ASSERT_EQ(net->roots.size(), 2u);
    EXPECT_FALSE(net->roots[1]->inlineScene());
    EXPECT_EQ(f.fetcher.asked, std::vector<std::string>{"http://example.com/part.wrl"});
}

TEST(NetworkOrigin, LocalWorldReadsBothButItsNetworkInlineStaysNetwork)
{
    Fixture f;
    auto scene = readFile(f.dir.write("world.wrl", f.world()), f.options);
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_TRUE(scene->findDef("LOCAL")->inlineScene());
    ASSERT_NE(scene->findDef("BALL")->concrete(), nullptr);
    EXPECT_TRUE(scene->findDef("BALL")->concrete()->is<Shape>());
    const auto &net = scene->findDef("NET")->inlineScene();
    ASSERT_TRUE(net);
    ASSERT_EQ(net->roots.size(), 2u);
    EXPECT_FALSE(net->roots[1]->inlineScene()) << "a network inline of a local world is still a network world";
    EXPECT_TRUE(hasError(*scene, "Inline: refused " + f.secret)) << allMessages(*scene);
    EXPECT_EQ(scene->errorCount(), 1u) << allMessages(*scene);
}

} // namespace
