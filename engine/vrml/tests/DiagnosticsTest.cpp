// Error positions and recovery: problems carry file:line:column, reading goes on.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

const Diagnostic *find(const Scene &s, const std::string &part)
{
    for (const Diagnostic &d : s.diagnostics)
        if (d.message.find(part) != std::string::npos) return &d;
    return nullptr;
}

TEST(Diagnostics, PositionsAreLineAndColumn)
{
    // Line 1 is the header added by world().
    auto scene = world("Group {\n  children [\n    Shape { geometry Box { size 1 x 1 } }\n    Blob { a 1 }\n  ]\n}\n"
                       "Transform { scale 1 1 1 bogus 3 }\n");
    const Diagnostic *bad = find(*scene, "expected a number, found 'x'");
    ASSERT_NE(bad, nullptr) << allMessages(*scene);
    EXPECT_EQ(bad->line, 4u);
    EXPECT_EQ(bad->column, 35u);
    EXPECT_TRUE(bad->isError());
    EXPECT_EQ(bad->file, "test.wrl");
    EXPECT_EQ(bad->position(), "4:35: expected a number, found 'x'");
    const Diagnostic *unknown = find(*scene, "unknown node type 'Blob'");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->line, 5u);
    EXPECT_EQ(unknown->column, 5u);
    EXPECT_FALSE(unknown->isError());
    const Diagnostic *field = find(*scene, "unknown field 'bogus' in Transform");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->line, 8u);
    EXPECT_EQ(field->column, 25u);
}

TEST(Diagnostics, ColumnsCountCharactersNotBytes)
{
    auto scene = world("WorldInfo { title \"äöü\" info 5 }");
    const Diagnostic *d = find(*scene, "expected a string");
    ASSERT_NE(d, nullptr) << allMessages(*scene);
    EXPECT_EQ(d->column, 30u);
}

TEST(Diagnostics, RecoversAtTheNextFieldOrNode)
{
    auto scene = world(R"(
        Transform {
          translation 1 two 3
          rotation 0 1 0 1.5
          children [
            Shape { geometry Sphere { radius } }
            12 34
            Shape { geometry Cone {} }
          ]
        }
        } ]
        DEF After Viewpoint { description "still read" })");
    ASSERT_GE(scene->roots.size(), 2u) << allMessages(*scene);
    const Node &t = *scene->roots[0];
    EXPECT_EQ(t.sfRotation(Transform::rotation), (Rotation{0, 1, 0, 1.5f}));
    const auto &kids = t.mfNode(Transform::children);
    ASSERT_EQ(kids.size(), 2u) << allMessages(*scene);
    EXPECT_TRUE(kids[1]->sfNode(Shape::geometry)->is<Cone>());
    ASSERT_TRUE(scene->findDef("After"));
    EXPECT_EQ(scene->findDef("After")->sfString(Viewpoint::description), "still read");
    EXPECT_TRUE(scene->ok);
    EXPECT_GE(scene->errorCount(), 4u);
}

TEST(Diagnostics, ErrorsInsideProtoBodiesKeepTheBody)
{
    auto scene = world("PROTO P [] { Group {} 42 ] Shape {} }\nDEF I P {}\nDEF Z Box {}");
    ASSERT_TRUE(scene->findDef("Z")) << allMessages(*scene);
    EXPECT_FALSE(hasMessage(*scene, "end of file")) << allMessages(*scene);
    EXPECT_EQ(scene->findDef("I")->protoInstance()->body.size(), 2u);
}

TEST(Diagnostics, UnknownThingsAreWarningsAndSkipped)
{
    auto scene = world(R"(
        Shape {
          appearance Appearance { material Material { glow 1 2 3 diffuseColor 1 0 0 } }
          geometry Box { size 2 2 2 extra [ 1 2 3 ] more Foo { x 1 } other USE Z flag TRUE }
        }
        NewNode { children [ Shape {} ] }
        Shape { geometry Sphere {} })");
    EXPECT_EQ(scene->errorCount(), 0u) << allMessages(*scene);
    EXPECT_EQ(scene->warningCount(), 6u) << allMessages(*scene);
    ASSERT_EQ(scene->roots.size(), 2u);
    const Node *m = scene->roots[0]->sfNodeConcrete(Shape::appearance)->sfNodeConcrete(Appearance::material);
    EXPECT_EQ(m->sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));
    EXPECT_EQ(scene->roots[0]->sfNodeConcrete(Shape::geometry)->sfVec3f(Box::size), (Vec3f{2, 2, 2}));
}

TEST(Diagnostics, EventsCannotTakeValues)
{
    auto scene = world("Transform { set_translation 1 2 3 addChildren [] scale 2 2 2 }");
    EXPECT_TRUE(hasMessage(*scene, "cannot be given a value")) << allMessages(*scene);
    EXPECT_EQ(scene->roots.at(0)->sfVec3f(Transform::scale), (Vec3f{2, 2, 2}));
}

TEST(Diagnostics, TruncatedFileKeepsWhatWasRead)
{
    auto scene = world("Shape { geometry Box {} }\nTransform { children [ Shape { geometry Sphere {");
    EXPECT_TRUE(scene->ok);
    EXPECT_TRUE(hasMessage(*scene, "end of file")) << allMessages(*scene);
    ASSERT_EQ(scene->roots.size(), 1u);
}

TEST(Diagnostics, ManyErrorsAreCapped)
{
    std::string body;
    for (int i = 0; i < 2000; ++i) body += "Box { size x }\n";
    auto scene = world(body);
    EXPECT_LT(scene->diagnostics.size(), 300u);
    EXPECT_TRUE(hasMessage(*scene, "too many problems"));
}

} // namespace
