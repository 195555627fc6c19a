// X3D's classic encoding: the header, its statements, access names, field types and
// nodes, and that VRML97 worlds do not see the X3D additions.
#include "MapFetcher.h"
#include "TestWorld.h"

#include <gtest/gtest.h>

namespace vistaro::vrml {
namespace {

using test::allMessages;

// Each header is put in front of the same one-node body, so a case can differ from the others only
// in its first line. The rejected ones cover a wrong encoding, a version below 3, a missing space
// before utf8 and a bare #X3D.
TEST(X3dClassic, Headers)
{
    struct Case {
        const char *header;
        bool accepted;
    } cases[] = {
        {"#X3D V3.0 utf8", true},  {"#X3D V3.1 utf8", true},          {"#X3D V3.2 utf8", true},
        {"#X3D V3.3 utf8", true},  {"#X3D V4.0 utf8 # comment", true}, {"#X3D V3.0 utf16", false},
        {"#X3D V2.0 utf8", false}, {"#X3D V3.0utf8", false},            {"#X3D", false},
    };
    for (const Case &c : cases) {
        auto s = readString(std::string(c.header) + "\nGroup {}\n", "test.x3dv");
        // Accepted means both ok and exactly one root, the Group. A read that claims success but
        // loses the node counts as not accepted.
        EXPECT_EQ(s->ok && s->roots.size() == 1, c.accepted) << c.header << "\n" << allMessages(*s);
        // A refused header must also be named as the cause, so a read that fails for some other
        // reason does not pass.
        if (!c.accepted) {
            EXPECT_NE(allMessages(*s).find("unsupported X3D header"), std::string::npos) << c.header;
        }
    }
}

TEST(X3dClassic, StatementsAccessNamesAndNodes)
{
    // IMPORT names Inl, which nothing here defines, to draw the one warning counted at the end.
    // The other statements should pass without a message.
    auto s = readString("#X3D V3.2 utf8\n"
                        "PROFILE Immersive\nCOMPONENT Geometry3D:2\nCOMPONENT Scripting:1\n"
                        "UNIT angle degree 0.017453292519943295\nMETA \"title\" \"a world\"\n"
                        "PROTO P [ inputOutput SFColor c 1 0 0 initializeOnly SFDouble d 2.5 inputOnly SFBool go\n"
                        "          outputOnly SFTime t ] { Material { diffuseColor IS c } }\n"
                        "DEF S Script { inputOnly SFFloat f initializeOnly MFVec3d v [ 1 2 3, 4 5 6 ]\n"
                        "               outputOnly SFInt32 out url \"ecmascript: function f(x) {}\" }\n"
                        "DEF SW Switch { whichChoice 0 children [ Shape { metadata MetadataString { value \"m\" }\n"
                        "  geometry TriangleSet { coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] } } } ] }\n"
                        "EXPORT SW AS Exported\nIMPORT Inl.Thing AS Local\n"
                        "DEF T TimeSensor {}\nROUTE T.fraction_changed TO S.f\n"
                        "Shape { geometry Box { solid TRUE } }\nPointLight { global TRUE }\n",
                        "test.x3dv");
    ASSERT_TRUE(s->ok) << allMessages(*s);
    EXPECT_EQ(s->errorCount(), 0u) << allMessages(*s);
    // Stops the test here on a mismatch, since protos[0] is read next.
    ASSERT_EQ(s->protos.size(), 1u);
    const NodeType &p = *s->protos[0]->interfaceType;
    // Field indexes follow the order of declaration: c is 0, d is 1, go is 2 and t is 3. The X3D
    // access words end up as the VRML97 kinds, so inputOutput reads as ExposedField.
    EXPECT_EQ(p.field(0).access, Access::ExposedField);
    EXPECT_EQ(p.field(1).defaultValue, makeValue<FieldType::SFDouble>(2.5));
    EXPECT_EQ(p.field(2).access, Access::EventIn);
    EXPECT_EQ(p.field(3).access, Access::EventOut);
    NodePtr sc = s->findDef("S");
    // A Script declares its own fields, so v is looked up by name. The result may be kNoField,
    // which must be ruled out before the cast to FieldIndex.
    const int v = sc->type().find("v");
    ASSERT_NE(v, kNoField);
    // The comma only separates, so six numbers make two vectors.
    EXPECT_EQ(sc->as<FieldType::MFVec3d>(static_cast<FieldIndex>(v)), (std::vector<Vec3d>{{1, 2, 3}, {4, 5, 6}}));
    // The world wrote children, the X3D name; the nodes must arrive in the same field that VRML97
    // calls choice.
    const auto &choice = s->findDef("SW")->mfNode(Switch::choice);
    ASSERT_EQ(choice.size(), 1u);
    EXPECT_TRUE(choice[0]->sfNode(Shape::geometry)->is(NodeKind::TriangleSet));
    EXPECT_EQ(s->routes.size(), 1u);
    const std::string m = allMessages(*s);
    EXPECT_NE(m.find("IMPORT Inl.Thing: no Inline named 'Inl'; dropped"), std::string::npos) << m;
    // The exact count makes any new warning from this world fail the test, so additions to the
    // text above must read without one.
    EXPECT_EQ(s->warningCount(), 1u) << m; // metadata and the other statements are read quietly
}

TEST(X3dClassic, ImportedNodesOfAnInlineTakeRoutes)
{
    // The inlined worlds export a TimeSensor (classic) and a Transform (XML); the world
    // imports both, one under a name of its own, and routes between them.
    test::MapFetcher fetcher;
    fetcher.files["http://example.com/clock.x3dv"] = "#X3D V3.3 utf8\nDEF C TimeSensor { loop TRUE }\nEXPORT C AS Clock\n";
    // Three cases in one file: P is defined and exported, T is defined but not exported, and
    // Missing is exported but not defined.
    fetcher.files["http://example.com/arm.x3d"] =
        "<X3D><Scene><Transform DEF='T'/><PositionInterpolator DEF='P' key='0 1' keyValue='0 0 0 1 0 0'/>"
        "<EXPORT localDEF='P'/><EXPORT localDEF='Missing'/></Scene></X3D>";
    ReadOptions options;
    // Options hold only a pointer, so the fetcher has to outlive the read.
    options.fetcher = &fetcher;
    // The ROUTE uses the names as imported: C is exported as Clock and keeps that name, while P
    // becomes Mover.
    auto s = readString("#X3D V3.3 utf8\n"
                        "DEF I1 Inline { url \"clock.x3dv\" }\nDEF I2 Inline { url \"arm.x3d\" }\n"
                        "IMPORT I1.Clock\nIMPORT I2.P AS Mover\nIMPORT I2.T\n"
                        "ROUTE Clock.fraction_changed TO Mover.set_fraction\n",
                        "http://example.com/world.x3dv", options);
    ASSERT_EQ(s->routes.size(), 1u) << allMessages(*s);
    EXPECT_TRUE(s->routes[0].from->is(NodeKind::TimeSensor));
    EXPECT_TRUE(s->routes[0].to->is(NodeKind::PositionInterpolator));
    const std::string m = allMessages(*s);
    // The fault lies in arm.x3d, yet its message must show up among those of the outer world.
    EXPECT_NE(m.find("EXPORT Missing: no node named 'Missing'; dropped"), std::string::npos) << m;
    EXPECT_NE(m.find("IMPORT I2.T: I2 exports no 'T'; dropped"), std::string::npos) << m; // only what is exported
}

TEST(X3dClassic, Vrml97WorldsKeepVrml97Rules)
{
    // Each line holds X3D wording that must be reported, and reading has to carry on after each
    // one for the later messages to appear.
    auto s = test::world("Shape { geometry IndexedTriangleSet { index [ 0 1 2 ] } }\n"
                         "PROTO P [ inputOutput SFColor c 1 0 0 ] { Group {} }\n"
                         "Switch { children [ Group {} ] }\nShape { geometry Box { solid TRUE } }\n"
                         "Inline { load FALSE }\nDirectionalLight { global TRUE }\nKeySensor {}\n");
    const std::string m = allMessages(*s);
    EXPECT_NE(m.find("unknown node type 'IndexedTriangleSet'"), std::string::npos) << m;
    EXPECT_NE(m.find("expected eventIn, eventOut, field or exposedField, found 'inputOutput'"), std::string::npos) << m;
    // The same children field fills Switch::choice when the header is X3D.
    EXPECT_NE(m.find("unknown field 'children' in Switch"), std::string::npos) << m;
    EXPECT_NE(m.find("unknown field 'solid' in Box"), std::string::npos) << m;
    // Fields X3D added to VRML97 nodes are not VRML97's.
    EXPECT_NE(m.find("unknown field 'load' in Inline"), std::string::npos) << m;
    EXPECT_NE(m.find("unknown field 'global' in DirectionalLight"), std::string::npos) << m;
    // KeySensor is the last node in the text, so this message also shows that the earlier errors
    // did not end the read.
    EXPECT_NE(m.find("unknown node type 'KeySensor'"), std::string::npos) << m;
}

} // namespace
} // namespace vistaro::vrml
