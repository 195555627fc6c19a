// EXTERNPROTO: URL lists tried in order, #name fragments, relative URLs, interface mapping.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

const char *kLibrary = R"(#VRML V2.0 utf8
PROTO First [ field SFFloat r 1 ] { Sphere { radius IS r } }
PROTO Ball [ field SFFloat radius 4 exposedField SFColor tint 0 1 0 ] {
  Shape { appearance Appearance { material Material { diffuseColor IS tint } } geometry Sphere { radius IS radius } }
}
)";

TEST(ExternProto, LoadsTheNamedProtoRelativeToTheWorld)
{
    TempDir dir;
    dir.write("lib/protos.wrl", kLibrary);
    std::string main = dir.write("world.wrl", R"(#VRML V2.0 utf8
EXTERNPROTO Ball [ field SFFloat radius exposedField SFColor tint ] [ "missing.wrl#Ball" "lib/protos.wrl#Ball" ]
Ball { radius 2 }
Ball {}
)");
    auto scene = readFile(main);
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_EQ(scene->errorCount(), 0u) << allMessages(*scene);
    ASSERT_EQ(scene->roots.size(), 2u);
    const ProtoDecl &decl = *scene->roots[0]->protoInstance()->decl;
    EXPECT_TRUE(decl.external);
    EXPECT_TRUE(decl.resolved);
    EXPECT_NE(decl.resolvedUrl.find("lib/protos.wrl#Ball"), std::string::npos);
    auto radius = [](const Node &n) { return n.concrete()->sfNodeConcrete(Shape::geometry)->sfFloat(Sphere::radius); };
    EXPECT_EQ(radius(*scene->roots[0]), 2.0f);
    EXPECT_EQ(radius(*scene->roots[1]), 4.0f) << "defaults come from the PROTO definition";
}

TEST(ExternProto, WithoutFragmentTakesTheFirstProto)
{
    TempDir dir;
    dir.write("protos.wrl", kLibrary);
    std::string main = dir.write("w.wrl", "#VRML V2.0 utf8\nEXTERNPROTO F [ field SFFloat r ] \"protos.wrl\"\nF { r 9 }\n");
    auto scene = readFile(main);
    ASSERT_EQ(scene->roots.size(), 1u) << allMessages(*scene);
    EXPECT_EQ(scene->roots[0]->concrete()->sfFloat(Sphere::radius), 9.0f);
}

TEST(ExternProto, UnloadableKeepsTheInterfaceAndWarns)
{
    TempDir dir;
    std::string main = dir.write("w.wrl", R"(#VRML V2.0 utf8
EXTERNPROTO Gone [ field SFFloat r eventIn SFBool go ] [ "nowhere.wrl" "http://example.invalid/x.wrl" ]
DEF G Gone { r 3 }
DEF T TouchSensor {}
ROUTE T.isActive TO G.go
)");
    auto scene = readFile(main);
    EXPECT_TRUE(scene->ok);
    EXPECT_EQ(scene->errorCount(), 0u) << allMessages(*scene);
    // Every URL with its own reason: the missing local file is what the author must fix.
    EXPECT_TRUE(hasMessage(*scene, "EXTERNPROTO Gone could not be loaded: nowhere.wrl: cannot open")) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "; http://example.invalid/x.wrl: cannot read")) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "no network access")) << allMessages(*scene);
    NodePtr g = scene->findDef("G");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->concrete(), nullptr);
    EXPECT_EQ(g->sfFloat(static_cast<FieldIndex>(g->type().find("r"))), 3.0f);
    EXPECT_EQ(scene->routes.size(), 1u);
}

TEST(ExternProto, UsesTheFetcherForOtherSchemes)
{
    struct MapFetcher : Fetcher {
        std::vector<std::string> asked;
        bool fetch(const std::string &url, std::string &data, std::string &error) override
        {
            asked.push_back(url);
            if (url != "http://example.com/lib/p.wrl") {
                error = "404";
                return false;
            }
            data = kLibrary;
            return true;
        }
    } fetcher;
    ReadOptions options;
    options.fetcher = &fetcher;
    auto scene = readString("#VRML V2.0 utf8\nEXTERNPROTO B [ field SFFloat radius ] \"lib/p.wrl#Ball\"\nB {}\n",
                            "http://example.com/world.wrl", options);
    ASSERT_EQ(fetcher.asked.size(), 1u);
    EXPECT_EQ(fetcher.asked[0], "http://example.com/lib/p.wrl");
    ASSERT_EQ(scene->roots.size(), 1u);
    EXPECT_TRUE(scene->roots[0]->concrete() && scene->roots[0]->concrete()->is<Shape>()) << allMessages(*scene);
}

TEST(ExternProto, ItsOwnFileIsNoCycle)
{
    // The PROTO before the EXTERNPROTO, and after it (found by reading the file as a library).
    for (const char *text : {"#VRML V2.0 utf8\nPROTO Impl [] { Box {} }\nEXTERNPROTO Ext [] \"self.wrl#Impl\"\nExt {}\n",
                             "#VRML V2.0 utf8\nEXTERNPROTO Ext [] \"./self.wrl#Impl\"\nExt {}\nPROTO Impl [] { Box {} }\n"}) {
        TempDir dir;
        auto scene = readFile(dir.write("self.wrl", text));
        EXPECT_TRUE(scene->diagnostics.empty()) << text << allMessages(*scene);
        ASSERT_FALSE(scene->roots.empty());
        ASSERT_TRUE(scene->roots[0]->concrete()) << text;
        EXPECT_TRUE(scene->roots[0]->concrete()->is(NodeKind::Box));
    }
}

TEST(ExternProto, FilesReferringToEachOtherStop)
{
    TempDir dir;
    dir.write("a.wrl", "#VRML V2.0 utf8\nEXTERNPROTO B [] \"b.wrl#B\"\nPROTO A [] { B {} }\n");
    dir.write("b.wrl", "#VRML V2.0 utf8\nEXTERNPROTO A [] \"a.wrl#A\"\nPROTO B [] { A {} }\n");
    std::string main = dir.write("w.wrl", "#VRML V2.0 utf8\nEXTERNPROTO A [] \"a.wrl#A\"\nA {}\n");
    auto scene = readFile(main);
    EXPECT_TRUE(scene->ok);
    EXPECT_TRUE(hasMessage(*scene, "could not be loaded")) << allMessages(*scene);
}

} // namespace
