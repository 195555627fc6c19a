// The field types X3D adds: read in both encodings (Script fields, PROTO interfaces),
// their defaults, ROUTE type checks, and VRML97 worlds that may not declare them.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

std::shared_ptr<Scene> classic(const std::string &body)
{
    return readString("#X3D V3.3 utf8\nPROFILE Immersive\n" + body, "test.x3dv");
}

std::shared_ptr<Scene> xml(const std::string &scene)
{
    return readString("<?xml version='1.0' encoding='UTF-8'?>\n<X3D profile='Immersive' version='3.3'><Scene>" + scene +
                          "</Scene></X3D>",
                      "test.x3d");
}

struct TypeCase {
    const char *type;
    const char *classic; // the value in the classic encoding
    const char *xml;     // the same in an XML attribute
    FieldValue expected;
};

class X3dFieldTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(X3dFieldTypes, ReadTheSameInBothEncodings)
{
    const TypeCase &c = GetParam();
    auto a = classic(std::string("DEF S Script { initializeOnly ") + c.type + " v " + c.classic + " }");
    EXPECT_EQ(a->errorCount(), 0u) << allMessages(*a);
    EXPECT_EQ(scriptValue(*a), c.expected) << "classic " << c.type << " " << c.classic;
    auto b = xml(std::string("<Script DEF='S'><field name='v' type='") + c.type + "' accessType='initializeOnly' value='" +
                 c.xml + "'/></Script>");
    EXPECT_EQ(b->errorCount(), 0u) << allMessages(*b);
    EXPECT_EQ(scriptValue(*b), c.expected) << "xml " << c.type << " " << c.xml;
}

INSTANTIATE_TEST_SUITE_P(
    AllX3dTypes, X3dFieldTypes,
    ::testing::Values(
        TypeCase{"SFColorRGBA", "1 0.5 0 0.25", "1 0.5 0 0.25", RGBA{1, 0.5f, 0, 0.25f}},
        TypeCase{"SFDouble", "0.1000000000000001", "0.1000000000000001", makeValue<FieldType::SFDouble>(0.1000000000000001)},
        TypeCase{"SFVec2d", "1e-300 -2", "1e-300 -2", Vec2d{1e-300, -2}},
        TypeCase{"SFVec3d", "6378137.000001 0 -1", "6378137.000001,0,-1", Vec3d{6378137.000001, 0, -1}},
        TypeCase{"SFVec4f", "1 2 3 4", "1 2 3 4", Vec4f{1, 2, 3, 4}},
        TypeCase{"SFVec4d", "0.5 0.25 0.125 1", "0.5 0.25 0.125 1", Vec4d{0.5, 0.25, 0.125, 1}},
        TypeCase{"SFMatrix3f", "1 2 3 4 5 6 7 8 9", "1 2 3 4 5 6 7 8 9", Matrix3f{{1, 2, 3, 4, 5, 6, 7, 8, 9}}},
        TypeCase{"SFMatrix3d", "1 0 0 0 1 0 0.1 0.2 1", "1 0 0 0 1 0 0.1 0.2 1", Matrix3d{{1, 0, 0, 0, 1, 0, 0.1, 0.2, 1}}},
        TypeCase{"SFMatrix4f", "2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1", "2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1",
                 Matrix4f{{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 1, 2, 3, 1}}},
        TypeCase{"SFMatrix4d", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", Matrix4d{}},
        TypeCase{"MFBool", "[TRUE FALSE, TRUE]", "true false, TRUE", std::vector<bool>{true, false, true}},
        TypeCase{"MFBool", "FALSE", "false", std::vector<bool>{false}},
        TypeCase{"MFBool", "[]", "", std::vector<bool>{}},
        TypeCase{"MFColorRGBA", "[1 0 0 1, 0 1 0 0.5]", "1 0 0 1, 0 1 0 0.5",
                 std::vector<RGBA>{{1, 0, 0, 1}, {0, 1, 0, 0.5f}}},
        TypeCase{"MFDouble", "[1.0000000000000002 -3]", "1.0000000000000002 -3",
                 makeValue<FieldType::MFDouble>({1.0000000000000002, -3})},
        TypeCase{"MFImage", "[1 1 1 0xFF, 2 1 3 0xFF0000 0x00FF00]", "1 1 1 0xFF, 2 1 3 0xFF0000 0x00FF00",
                 std::vector<Image>{{1, 1, 1, {0xFF}}, {2, 1, 3, {0xFF0000, 0x00FF00}}}},
        TypeCase{"MFVec2d", "[1 2, 3 4]", "1 2, 3 4", std::vector<Vec2d>{{1, 2}, {3, 4}}},
        TypeCase{"MFVec3d", "[1 2 3 4 5 6]", "1 2 3 4 5 6", std::vector<Vec3d>{{1, 2, 3}, {4, 5, 6}}},
        TypeCase{"MFVec4f", "[1 2 3 4]", "1 2 3 4", std::vector<Vec4f>{{1, 2, 3, 4}}},
        TypeCase{"MFVec4d", "[1 2 3 4, 5 6 7 8]", "1 2 3 4 5 6 7 8", std::vector<Vec4d>{{1, 2, 3, 4}, {5, 6, 7, 8}}},
        TypeCase{"MFMatrix3f", "[1 0 0 0 1 0 0 0 1, 2 0 0 0 2 0 0 0 2]", "1 0 0 0 1 0 0 0 1 2 0 0 0 2 0 0 0 2",
                 std::vector<Matrix3f>{{}, {{2, 0, 0, 0, 2, 0, 0, 0, 2}}}},
        TypeCase{"MFMatrix3d", "[]", "", std::vector<Matrix3d>{}},
        TypeCase{"MFMatrix4f", "[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1",
                 std::vector<Matrix4f>{Matrix4f{}}},
        TypeCase{"MFMatrix4d", "[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2]", "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 2",
                 std::vector<Matrix4d>{{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2}}}}));

TEST(X3dFieldTypes, BadValuesAreErrorsInBothEncodings)
{
    const struct {
        const char *type, *classic, *xml;
    } cases[] = {
        {"SFColorRGBA", "1 0 0", "1 0 0"},         // one number short
        {"SFMatrix3f", "1 0 0 0 1 0 0 0", "1 0 0 0 1 0 0 0"},
        {"MFBool", "[TRUE maybe]", "true maybe"},
        {"MFVec4d", "[1 2 3]", "1 2 3"},            // an element cut short
        {"SFDouble", "x", "x"},
    };
    for (const auto &c : cases) {
        auto a = classic(std::string("DEF S Script { initializeOnly ") + c.type + " v " + c.classic + " }");
        EXPECT_GE(a->errorCount(), 1u) << "classic " << c.type << " " << c.classic;
        auto b = xml(std::string("<Script DEF='S'><field name='v' type='") + c.type +
                     "' accessType='initializeOnly' value='" + c.xml + "'/></Script>");
        EXPECT_GE(b->errorCount(), 1u) << "xml " << c.type << " " << c.xml;
    }
}

TEST(X3dFieldTypes, DefaultsAreZeroEmptyOrIdentity)
{
    auto s = xml("<Script DEF='S'><field name='m' type='SFMatrix4f' accessType='initializeOnly'/>"
                 "<field name='n' type='SFMatrix3d' accessType='inputOutput'/>"
                 "<field name='c' type='SFColorRGBA' accessType='initializeOnly'/>"
                 "<field name='b' type='MFBool' accessType='initializeOnly'/></Script>");
    ASSERT_EQ(s->errorCount(), 0u) << allMessages(*s);
    const Node &n = *s->findDef("S");
    auto field = [&](const char *name) { return n.get(static_cast<FieldIndex>(n.type().find(name))); };
    EXPECT_EQ(field("m"), FieldValue(Matrix4f{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}}));
    EXPECT_EQ(field("n"), FieldValue(Matrix3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}}));
    EXPECT_EQ(field("c"), FieldValue(RGBA{0, 0, 0, 0}));
    EXPECT_EQ(field("b"), FieldValue(std::vector<bool>{}));
}

TEST(X3dFieldTypes, Vrml97WorldsDoNotKnowThem)
{
    for (int i = 0; i < kFieldTypeCount; ++i) {
        const auto t = static_cast<FieldType>(i);
        FieldType parsed;
        EXPECT_EQ(parseFieldType(fieldTypeName(t), parsed), !isX3dFieldType(t)) << fieldTypeName(t);
        if (!isX3dFieldType(t)) continue;
        auto s = world("DEF S Script { field " + std::string(fieldTypeName(t)) + " v [] }");
        EXPECT_GE(s->errorCount(), 1u) << fieldTypeName(t);
        EXPECT_EQ(scriptValue(*s), FieldValue{}) << fieldTypeName(t);
    }
}

TEST(X3dFieldTypes, ProtoInterfacesCarryThemIntoTheBody)
{
    const char *body = "PROTO P [ inputOutput SFVec3d where 1 2 3 initializeOnly MFColorRGBA tint [] ]\n"
                       "{ DEF S Script { inputOutput SFVec3d v IS where initializeOnly MFColorRGBA t IS tint } }\n"
                       "DEF I P { tint [ 1 0 0 1 ] }\n";
    auto s = classic(body);
    ASSERT_EQ(s->errorCount(), 0u) << allMessages(*s);
    ASSERT_EQ(s->protos.size(), 1u);
    EXPECT_EQ(s->protos[0]->interfaceType->field(0).type, FieldType::SFVec3d);
    const Node &script = *s->findDef("I")->protoInstance()->body.at(0);
    EXPECT_EQ(script.get(static_cast<FieldIndex>(script.type().find("v"))), FieldValue(Vec3d{1, 2, 3}));
    EXPECT_EQ(script.get(static_cast<FieldIndex>(script.type().find("t"))), FieldValue(std::vector<RGBA>{{1, 0, 0, 1}}));

    auto x = xml("<ProtoDeclare name='P'><ProtoInterface>"
                 "<field name='where' type='SFVec3d' accessType='inputOutput' value='1 2 3'/>"
                 "<field name='flags' type='MFBool' accessType='initializeOnly' value='true'/></ProtoInterface>"
                 "<ProtoBody><Script DEF='S'><field name='v' type='SFVec3d' accessType='inputOutput'/>"
                 "<field name='f' type='MFBool' accessType='initializeOnly'/>"
                 "<IS><connect nodeField='v' protoField='where'/><connect nodeField='f' protoField='flags'/></IS>"
                 "</Script></ProtoBody></ProtoDeclare>"
                 "<ProtoInstance name='P' DEF='I'><fieldValue name='flags' value='false true'/></ProtoInstance>");
    ASSERT_EQ(x->errorCount(), 0u) << allMessages(*x);
    const Node &xs = *x->findDef("I")->protoInstance()->body.at(0);
    EXPECT_EQ(xs.get(static_cast<FieldIndex>(xs.type().find("v"))), FieldValue(Vec3d{1, 2, 3}));
    EXPECT_EQ(xs.get(static_cast<FieldIndex>(xs.type().find("f"))), FieldValue(std::vector<bool>{false, true}));
}

TEST(X3dFieldTypes, RoutesJoinOnlyTheSameType)
{
    // SFDouble and SFTime hold the same numbers but are different types (19775-1 §4.4.8.2).
    auto ok = classic("DEF A Script { outputOnly SFDouble d outputOnly MFVec3d p }\n"
                      "DEF B Script { inputOnly SFDouble d inputOnly MFVec3d p }\n"
                      "ROUTE A.d TO B.d\nROUTE A.p TO B.p\n");
    EXPECT_EQ(ok->errorCount(), 0u) << allMessages(*ok);
    EXPECT_EQ(ok->routes.size(), 2u);
    auto bad = classic("DEF A Script { outputOnly SFDouble d outputOnly SFVec3d p }\n"
                       "DEF B Script { inputOnly SFTime d inputOnly SFVec3f p }\n"
                       "ROUTE A.d TO B.d\nROUTE A.p TO B.p\n");
    EXPECT_TRUE(bad->routes.empty());
    EXPECT_TRUE(hasMessage(*bad, "types differ")) << allMessages(*bad);
}

TEST(X3dFieldTypes, NodeFieldsOfTheseTypes)
{
    auto s = xml("<Shape><IndexedTriangleSet index='0 1 2'><ColorRGBA DEF='C' color='1 0 0 1 0 1 0 1 0 0 1 0.5'/>"
                 "<Coordinate point='0 0 0 1 0 0 0 1 0'/></IndexedTriangleSet></Shape>"
                 "<MetadataDouble DEF='M' value='0.1000000000000001 2'/>");
    ASSERT_EQ(s->errorCount(), 0u) << allMessages(*s);
    EXPECT_EQ(s->findDef("C")->as<FieldType::MFColorRGBA>(ColorRGBA::color),
              (std::vector<RGBA>{{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 0.5f}}));
    EXPECT_EQ(s->findDef("M")->get(MetadataDouble::value), makeValue<FieldType::MFDouble>({0.1000000000000001, 2}));
}

} // namespace
