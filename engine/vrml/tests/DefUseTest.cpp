// DEF/USE: one shared object per name, scoping, and names reused later.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

TEST(DefUse, UseSharesTheSameNode)
{
    auto scene = world(R"(
        Shape { geometry IndexedFaceSet { coord DEF C Coordinate { point [0 0 0, 1 0 0, 0 1 0] } coordIndex [0 1 2] } }
        Shape { geometry IndexedFaceSet { coord USE C coordIndex [2 1 0] } }
        Transform { children USE C })");
    ASSERT_EQ(scene->roots.size(), 3u) << allMessages(*scene);
    const Node *a = scene->roots[0]->sfNodeConcrete(Shape::geometry);
    const Node *b = scene->roots[1]->sfNodeConcrete(Shape::geometry);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->sfNode(IndexedFaceSet::coord), b->sfNode(IndexedFaceSet::coord));
    EXPECT_EQ(a->sfNode(IndexedFaceSet::coord), scene->findDef("C"));
    EXPECT_EQ(scene->findDef("C")->name(), "C");
    EXPECT_EQ(scene->findDef("C")->mfVec3f(Coordinate::point).size(), 3u);
}

TEST(DefUse, ChangesAreSeenThroughEveryUse)
{
    auto scene = world("Group { children [ DEF M Transform {} USE M ] }");
    const auto &kids = scene->roots.at(0)->mfNode(Group::children);
    ASSERT_EQ(kids.size(), 2u);
    kids[0]->set(Transform::translation, Vec3f{1, 2, 3});
    EXPECT_EQ(kids[1]->sfVec3f(Transform::translation), (Vec3f{1, 2, 3}));
    EXPECT_EQ(kids[1]->version(), 1u);
    EXPECT_EQ(kids[1]->fieldVersion(Transform::translation), 1u);
    EXPECT_EQ(kids[1]->fieldVersion(Transform::rotation), 0u);
    EXPECT_FALSE(kids[1]->set(Transform::translation, 1.0f)); // wrong type: refused
    EXPECT_EQ(kids[1]->version(), 1u);
}

TEST(DefUse, LaterDefReplacesTheNameForLaterUses)
{
    auto scene = world("DEF A Box { size 1 1 1 } Shape { geometry USE A } DEF A Sphere {} Shape { geometry USE A }");
    ASSERT_EQ(scene->roots.size(), 4u) << allMessages(*scene);
    EXPECT_TRUE(scene->roots[1]->sfNode(Shape::geometry)->is<Box>());
    EXPECT_TRUE(scene->roots[3]->sfNode(Shape::geometry)->is<Sphere>());
    EXPECT_TRUE(scene->findDef("A")->is<Sphere>());
}

TEST(DefUse, UndefinedUseIsAWarningAndDropped)
{
    auto scene = world("Group { children [ USE Nope Shape {} ] }");
    EXPECT_EQ(scene->errorCount(), 0u);
    EXPECT_TRUE(hasMessage(*scene, "USE of undefined name 'Nope'"));
    EXPECT_EQ(scene->roots.at(0)->mfNode(Group::children).size(), 1u);
}

TEST(DefUse, ScriptMayUseItsOwnAncestor)
{
    // Common in worlds: a Script holding its parent; the scene must still be freed.
    std::weak_ptr<Node> watch;
    {
        auto scene = world("DEF T Transform { children DEF S Script { field SFNode t USE T directOutput TRUE } }");
        ASSERT_EQ(scene->roots.size(), 1u) << allMessages(*scene);
        NodePtr s = scene->findDef("S");
        EXPECT_EQ(s->sfNode(static_cast<FieldIndex>(s->type().find("t"))), scene->findDef("T"));
        EXPECT_TRUE(s->sfBool(Script::directOutput));
        watch = scene->findDef("T");
    }
    EXPECT_TRUE(watch.expired());
}

TEST(DefUse, ProtoBodiesHaveTheirOwnNames)
{
    auto scene = world(R"(
        DEF X Box {}
        PROTO P [] { Shape { geometry USE X } }
        P {})");
    EXPECT_TRUE(hasMessage(*scene, "USE of undefined name 'X'")) << allMessages(*scene);
}

} // namespace
