// UNIT statements (ISO/IEC 19775-1 §4.3.6): lengths and angles in a file's own units
// reach the scene in metres and radians, in both encodings.
#include "TestWorld.h"

#include "vrml/detail/Units.h"

#include <cmath>
#include <numbers>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

constexpr double kDegree = std::numbers::pi / 180;

const char *kClassic = "#X3D V3.3 utf8\nPROFILE Immersive\nUNIT length centimetre 0.01\nUNIT angle degree 0.0174532925199433\n"
                       "DEF T Transform { translation 100 200 -50 rotation 0 1 0 90 children [\n"
                       "  Shape { geometry Sphere { radius 25 } }\n"
                       "  Shape { geometry IndexedFaceSet { creaseAngle 45 coord DEF C Coordinate { point [ 100 0 0, 0 100 0 ] } } }\n"
                       "] }\n"
                       "DEF V Viewpoint { fieldOfView 60 position 0 0 1000 }\n"
                       "DEF P PositionInterpolator { key [ 0 1 ] keyValue [ 0 0 0, 100 0 0 ] }\n"
                       "DEF S Script { initializeOnly SFFloat v 100 initializeOnly SFRotation r 0 0 1 90 }\n"
                       "DEF G Group { }\n";

const char *kXml = "<X3D profile='Immersive' version='3.3'><head>"
                   "<unit category='length' name='centimetre' conversionFactor='0.01'/>"
                   "<unit category='angle' name='degree' conversionFactor='0.0174532925199433'/></head><Scene>"
                   "<Transform DEF='T' translation='100 200 -50' rotation='0 1 0 90'>"
                   "<Shape><Sphere radius='25'/></Shape>"
                   "<Shape><IndexedFaceSet creaseAngle='45'><Coordinate DEF='C' point='100 0 0, 0 100 0'/></IndexedFaceSet></Shape>"
                   "</Transform><Viewpoint DEF='V' fieldOfView='60' position='0 0 1000'/>"
                   "<PositionInterpolator DEF='P' key='0 1' keyValue='0 0 0, 100 0 0'/>"
                   "<Script DEF='S'><field name='v' type='SFFloat' accessType='initializeOnly' value='100'/>"
                   "<field name='r' type='SFRotation' accessType='initializeOnly' value='0 0 1 90'/></Script>"
                   "<Group DEF='G'/></Scene></X3D>";

TEST(X3dUnits, LengthsAndAnglesAreConvertedInBothEncodings)
{
    for (auto [text, url] : {std::pair{kClassic, "u.x3dv"}, std::pair{kXml, "u.x3d"}}) {
        auto s = readString(text, url);
        ASSERT_TRUE(s->diagnostics.empty()) << url << "\n" << allMessages(*s);
        const Node &t = *s->findDef("T");
        EXPECT_EQ(t.sfVec3f(Transform::translation), (Vec3f{1, 2, -0.5f})) << url;
        EXPECT_FLOAT_EQ(t.sfRotation(Transform::rotation).angle, float(90 * kDegree)) << url;
        EXPECT_EQ(t.sfVec3f(Transform::scale), (Vec3f{1, 1, 1})) << url; // a ratio, not a length
        const auto &kids = t.mfNode(Transform::children);
        EXPECT_FLOAT_EQ(kids[0]->sfNode(Shape::geometry)->sfFloat(Sphere::radius), 0.25f) << url;
        EXPECT_FLOAT_EQ(kids[1]->sfNode(Shape::geometry)->sfFloat(IndexedFaceSet::creaseAngle), float(45 * kDegree));
        EXPECT_EQ(s->findDef("C")->mfVec3f(Coordinate::point), (std::vector<Vec3f>{{1, 0, 0}, {0, 1, 0}})) << url;
        EXPECT_FLOAT_EQ(s->findDef("V")->sfFloat(Viewpoint::fieldOfView), float(60 * kDegree)) << url;
        EXPECT_EQ(s->findDef("V")->sfVec3f(Viewpoint::position), (Vec3f{0, 0, 10})) << url;
        EXPECT_EQ(s->findDef("P")->mfVec3f(PositionInterpolator::keyValue), (std::vector<Vec3f>{{0, 0, 0}, {1, 0, 0}}));
        // bboxSize keeps its "none"; a Script's own fields keep the author's numbers.
        EXPECT_EQ(s->findDef("G")->sfVec3f(Group::bboxSize), (Vec3f{-1, -1, -1})) << url;
        const Node &script = *s->findDef("S");
        EXPECT_EQ(script.get(FieldIndex(script.type().find("v"))), FieldValue(100.f)) << url;
        EXPECT_EQ(script.get(FieldIndex(script.type().find("r"))), FieldValue(Rotation{0, 0, 1, 90})) << url;
    }
}

TEST(X3dUnits, ProtoBodiesAreConvertedOnceEvenWhenShared)
{
    auto s = readString("#X3D V3.3 utf8\nUNIT length mm 0.001\n"
                        "PROTO Ball [ initializeOnly SFFloat r 1000 ] { Shape { geometry Sphere { radius IS r } } }\n"
                        "DEF B Ball { }\nDEF T2 Transform { translation 2000 0 0 }\n"
                        "Transform { children [ USE T2 ] }\nGroup { children [ USE T2 USE T2 ] }\n",
                        "p.x3dv");
    EXPECT_TRUE(s->diagnostics.empty()) << allMessages(*s);
    const Node *sphere = s->findDef("B")->concrete()->sfNodeConcrete(Shape::geometry);
    ASSERT_NE(sphere, nullptr) << allMessages(*s);
    EXPECT_FLOAT_EQ(sphere->sfFloat(Sphere::radius), 1);
    EXPECT_EQ(s->findDef("T2")->sfVec3f(Transform::translation), (Vec3f{2, 0, 0}));
}

TEST(X3dUnits, StatementsThatChangeNothingAreReported)
{
    const struct {
        const char *statement, *message;
    } cases[] = {
        {"UNIT length m 0", "must be greater than 0"},
        {"UNIT mass g 0.001", "no node here has mass fields"},
        {"UNIT speed knots 0.5", "unknown unit category"},
    };
    for (const auto &c : cases) {
        auto s = readString(std::string("#X3D V3.3 utf8\n") + c.statement + "\nTransform { translation 1 2 3 }\n", "w.x3dv");
        EXPECT_EQ(s->warningCount(), 1u) << c.statement;
        EXPECT_TRUE(hasMessage(*s, c.message)) << allMessages(*s);
        EXPECT_EQ(s->roots.at(0)->sfVec3f(Transform::translation), (Vec3f{1, 2, 3})) << c.statement;
    }
}

} // namespace
