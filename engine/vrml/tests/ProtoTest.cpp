// PROTO declarations and instances: expansion, IS links, defaults, nesting, scope.
#include "TestWorld.h"

#include <map>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

const char *kColoredBox = R"(
PROTO ColoredBox [
  field SFVec3f size 1 1 1
  exposedField SFColor color 1 0 0
  eventIn SFBool flash
  eventOut SFTime flashed
] {
  Shape {
    appearance Appearance { material DEF M Material { diffuseColor IS color } }
    geometry Box { size IS size }
  }
  DEF TS TimeSensor { enabled IS flash cycleTime IS flashed }
  ROUTE TS.isActive TO TS.set_loop
}
)";

TEST(Proto, InstanceIsItsFirstBodyNodeWithFieldsApplied)
{
    auto scene = world(std::string(kColoredBox) + "DEF A ColoredBox { size 2 3 4 }  ColoredBox {}");
    ASSERT_EQ(scene->roots.size(), 2u) << allMessages(*scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const Node &inst = *scene->roots[0];
    EXPECT_TRUE(inst.is(NodeKind::ProtoInstance));
    EXPECT_EQ(inst.typeName(), "ColoredBox");
    EXPECT_EQ(inst.name(), "A");
    const Node *shape = inst.concrete();
    ASSERT_TRUE(shape && shape->is<Shape>());
    EXPECT_EQ(shape->sfNodeConcrete(Shape::geometry)->sfVec3f(Box::size), (Vec3f{2, 3, 4}));
    const Node *material = shape->sfNodeConcrete(Shape::appearance)->sfNodeConcrete(Appearance::material);
    EXPECT_EQ(material->sfColor(Material::diffuseColor), (ColorRGB{1, 0, 0}));

    const Node *other = scene->roots[1]->concrete();
    EXPECT_EQ(other->sfNodeConcrete(Shape::geometry)->sfVec3f(Box::size), (Vec3f{1, 1, 1}));
    EXPECT_NE(other, shape) << "each instance has its own copy of the body";
}

TEST(Proto, KeepsIsMappingsAndInnerRoutes)
{
    auto scene = world(std::string(kColoredBox) + "ColoredBox {}");
    const ProtoInstance *pi = scene->roots.at(0)->protoInstance();
    ASSERT_NE(pi, nullptr);
    ASSERT_EQ(pi->body.size(), 2u);
    EXPECT_TRUE(pi->body[1]->is<TimeSensor>());
    const NodeType &iface = *pi->decl->interfaceType;
    ASSERT_EQ(pi->is.size(), 4u);
    for (const IsMapping &m : pi->is) {
        const std::string &outer = iface.field(m.interfaceField).name;
        const std::string &inner = m.inner->type().field(m.innerField).name;
        const std::map<std::string, std::string> expected{
            {"flash", "enabled"}, {"flashed", "cycleTime"}, {"color", "diffuseColor"}, {"size", "size"}};
        EXPECT_EQ(expected.at(outer), inner);
        // Mappings point at this instance's own nodes, not the declaration's.
        for (const IsMapping &d : pi->decl->is) EXPECT_NE(d.inner, m.inner);
    }
    ASSERT_EQ(pi->routes.size(), 1u);
    EXPECT_EQ(pi->routes[0].from, pi->body[1]);
    EXPECT_EQ(pi->routes[0].to, pi->body[1]);
    EXPECT_EQ(pi->routes[0].fromField, TimeSensor::isActive);
    EXPECT_EQ(pi->routes[0].toField, TimeSensor::loop);
}

TEST(Proto, SetProtoFieldReachesInnerFields)
{
    auto scene = world(std::string(kColoredBox) + "ColoredBox {}");
    Node &inst = *scene->roots.at(0);
    FieldIndex color = static_cast<FieldIndex>(inst.type().find("color"));
    ASSERT_TRUE(setProtoField(inst, color, ColorRGB{0, 0, 1}));
    const Node *shape = inst.concrete();
    const Node *material = shape->sfNodeConcrete(Shape::appearance)->sfNodeConcrete(Appearance::material);
    EXPECT_EQ(material->sfColor(Material::diffuseColor), (ColorRGB{0, 0, 1}));
    EXPECT_GT(material->version(), 0u);
    EXPECT_FALSE(setProtoField(inst, color, 1.0f));
}

TEST(Proto, NestedInstancesForwardThroughIs)
{
    auto scene = world(R"(
        PROTO Inner [ field SFFloat r 1 ] { Sphere { radius IS r } }
        PROTO Outer [ field SFFloat size 2 field MFNode extra [] ] {
          Group { children [ Shape { geometry Inner { r IS size } } Group { children IS extra } ] }
        }
        Outer { size 5 extra [ Shape { geometry Box {} } ] }
        Outer {})");
    ASSERT_EQ(scene->roots.size(), 2u) << allMessages(*scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    auto radiusOf = [](const Node &outer) {
        const Node *group = outer.concrete();
        const Node *shape = group->mfNode(Group::children).at(0)->concrete();
        return shape->sfNodeConcrete(Shape::geometry)->sfFloat(Sphere::radius);
    };
    EXPECT_EQ(radiusOf(*scene->roots[0]), 5.0f);
    EXPECT_EQ(radiusOf(*scene->roots[1]), 2.0f);
    const Node *inner = scene->roots[0]->concrete()->mfNode(Group::children).at(1).get();
    EXPECT_EQ(inner->mfNode(Group::children).size(), 1u);
    EXPECT_EQ(scene->roots[1]->concrete()->mfNode(Group::children).at(1)->mfNode(Group::children).size(), 0u);
}

TEST(Proto, ScopedDeclarationsStayInsideTheirBody)
{
    auto scene = world(R"(
        PROTO Outer [] { PROTO Local [] { Box {} } Shape { geometry Local {} } }
        Outer {}
        Shape { geometry Local {} })");
    EXPECT_TRUE(scene->roots[0]->concrete()->sfNodeConcrete(Shape::geometry)->is<Box>()) << allMessages(*scene);
    EXPECT_TRUE(hasMessage(*scene, "unknown node type 'Local'"));
}

TEST(Proto, ErrorsInIsAreReported)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"PROTO P [ field SFFloat a 1 ] { Box { size IS a } }", "IS type mismatch"},
        {"PROTO P [ eventIn SFVec3f a ] { Box { size IS a } }", "cannot be IS"},
        {"PROTO P [ field SFVec3f a 1 1 1 ] { Box { size IS b } }", "not in the interface"},
        {"Box { size IS a }", "IS outside a PROTO body"},
        {"PROTO P [ field SFFloat a 1 field SFFloat a 2 ] { Box {} }", "already has a field"},
        {"PROTO P [ field SFFloat a ] { Box {} }", "expected a number"},
    };
    for (const Case &c : cases) {
        auto scene = world(c.text);
        EXPECT_TRUE(hasMessage(*scene, c.message)) << c.text << "\n" << allMessages(*scene);
    }
}

TEST(Proto, InstantiateMakesFreshInstancesWithDefaults)
{
    auto scene = world(std::string(kColoredBox));
    ASSERT_EQ(scene->protos.size(), 1u);
    NodePtr a = instantiate(scene->protos[0]);
    NodePtr b = instantiate(scene->protos[0]);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->concrete() && b->concrete());
    EXPECT_NE(a->concrete(), b->concrete());
    EXPECT_TRUE(a->concrete()->is<Shape>());
}

TEST(Proto, ScriptInterfacesInsideProtos)
{
    auto scene = world(R"(
        PROTO Counter [ eventIn SFTime tick eventOut SFInt32 count field SFInt32 start 3 ] {
          DEF S Script {
            eventIn SFTime tick IS tick
            eventOut SFInt32 count IS count
            field SFInt32 n IS start
            url "javascript: function tick() { count = ++n; }"
          }
        }
        Counter { start 7 })");
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    const Node *script = scene->roots.at(0)->concrete();
    ASSERT_TRUE(script && script->is<Script>());
    EXPECT_FALSE(script->type().isStandard());
    EXPECT_EQ(script->sfInt32(static_cast<FieldIndex>(script->type().find("n"))), 7);
    EXPECT_EQ(script->mfString(Script::url).at(0).substr(0, 11), "javascript:");
    EXPECT_EQ(script->type().field(static_cast<FieldIndex>(script->type().find("tick"))).access, Access::EventIn);
}

} // namespace
