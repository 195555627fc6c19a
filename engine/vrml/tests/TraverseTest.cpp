// The drawn-scene walk: USE counted per use, Switch choice, LOD first level, PROTOs, Inline.
#include "TestWorld.h"

#include "vrml/Traverse.h"

#include <map>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

struct Count : SceneVisitor {
    std::map<std::string, int> n;
    int depth = 0, maxDepth = 0, balance = 0;
    bool enter(const Node &node) override
    {
        ++n[node.typeName()];
        ++balance;
        maxDepth = std::max(maxDepth, ++depth);
        return true;
    }
    void leave(const Node &) override
    {
        --depth;
        --balance;
    }
};

TEST(Traverse, FollowsTheSceneAsDrawn)
{
    auto scene = world(R"(
        PROTO Two [] { Group { children [ Shape { geometry Cone {} } ] } DEF Hidden Shape { geometry Box {} } }
        DEF S Shape { geometry Sphere {} }
        Transform { children [ USE S USE S ] }
        Switch { whichChoice 1 choice [ Shape { geometry Box {} } Shape { geometry Cylinder {} } ] }
        Switch { choice [ Shape {} ] }
        Switch { whichChoice 7 choice [ Shape {} ] }
        LOD { level [ Shape { geometry Text {} } Shape { geometry Box {} } ] }
        Two {}
        Collision { proxy Shape { geometry Box {} } children [ Shape { geometry IndexedLineSet {} } ] }
        DEF Sc Script { field SFNode s USE S })");
    ASSERT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    Count c;
    EXPECT_TRUE(traverse(*scene, c));
    EXPECT_EQ(c.balance, 0);
    EXPECT_EQ(c.n["Shape"], 7);
    EXPECT_EQ(c.n["Sphere"], 3);
    EXPECT_EQ(c.n["Cylinder"], 1);
    EXPECT_EQ(c.n["Box"], 0) << "unchosen Switch, other LOD levels, later PROTO body nodes and proxies are not drawn";
    EXPECT_EQ(c.n["Text"], 1);
    EXPECT_EQ(c.n["Cone"], 1);
    EXPECT_EQ(c.n["IndexedLineSet"], 1);
    EXPECT_EQ(c.n["Script"], 1);
    EXPECT_EQ(c.n.count("ProtoInstance") + c.n.count("Two"), 0u);
}

TEST(Traverse, CyclesAndBudgetsStop)
{
    auto scene = world("DEF G Group { children [ Shape {} ] }");
    NodePtr g = scene->findDef("G");
    g->edit<FieldType::MFNode>(Group::children).push_back(g); // made by the runtime, say
    Count c;
    EXPECT_TRUE(traverse(*scene, c));
    EXPECT_EQ(c.n["Group"], 1);
    EXPECT_EQ(c.n["Shape"], 1);

    std::string body = "DEF N0 Shape {}\n";
    for (int i = 1; i <= 40; ++i)
        body += "DEF N" + std::to_string(i) + " Group { children [ USE N" + std::to_string(i - 1) + " USE N" +
                std::to_string(i - 1) + " ] }\n";
    body += "USE N40\n";
    auto big = world(body);
    Count d;
    TraverseOptions opt;
    opt.maxVisits = 10000;
    EXPECT_FALSE(traverse(*big, d, opt));
    EXPECT_EQ(d.balance, 0);
}

TEST(Traverse, BindablesInSceneOrder)
{
    TempDir dir;
    dir.write("in.wrl", "#VRML V2.0 utf8\nViewpoint { description \"inlined\" }\n");
    std::string main = dir.write("w.wrl", R"(#VRML V2.0 utf8
        Viewpoint { description "first" }
        Transform { children [ Switch { choice Viewpoint { description "in switch" } } ] }
        Inline { url "in.wrl" }
        NavigationInfo {}
        Viewpoint { description "last" })");
    auto scene = readFile(main);
    auto names = [](const std::vector<NodePtr> &v) {
        std::vector<std::string> r;
        for (const NodePtr &n : v) r.push_back(n->sfString(Viewpoint::description));
        return r;
    };
    EXPECT_EQ(names(scene->bindables(NodeKind::Viewpoint)), (std::vector<std::string>{"first", "in switch", "last"}));
    EXPECT_EQ(names(scene->bindables(NodeKind::Viewpoint, true)),
              (std::vector<std::string>{"first", "in switch", "inlined", "last"}));
    EXPECT_EQ(scene->bindables(NodeKind::NavigationInfo).size(), 1u);
    EXPECT_TRUE(scene->bindables(NodeKind::Fog).empty());
}

TEST(Traverse, BindableReachedTwiceListedOnce)
{
    // Through a PROTO body and the instance's own field (IS), and through USE.
    auto scene = world(R"(
        PROTO Holder [ exposedField MFNode children [] ] { Group { children IS children } }
        Holder { children [ DEF V Viewpoint { description "held" } ] }
        Transform { children USE V }
        Viewpoint { description "after" })");
    ASSERT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const auto list = scene->bindables(NodeKind::Viewpoint);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], scene->findDef("V"));
    EXPECT_EQ(list[1]->sfString(Viewpoint::description), "after");
}

} // namespace
