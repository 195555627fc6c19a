// The node-type table against ISO/IEC 14772-1 §6 for a sample of nodes.
#include "vrml/NodeType.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace vistaro::vrml;

namespace {

struct FieldCase {
    const char *node;
    const char *field;
    FieldType type;
    Access access;
    FieldValue defaultValue;
};

class StandardFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(StandardFields, MatchTheStandard)
{
    const FieldCase &c = GetParam();
    const NodeType *t = findStandardType(c.node);
    ASSERT_NE(t, nullptr) << c.node;
    int i = t->find(c.field);
    ASSERT_NE(i, kNoField) << c.node << "." << c.field;
    const FieldInfo &f = t->field(static_cast<FieldIndex>(i));
    EXPECT_EQ(f.type, c.type) << c.node << "." << c.field;
    EXPECT_EQ(f.access, c.access) << c.node << "." << c.field;
    EXPECT_EQ(f.defaultValue, c.defaultValue) << c.node << "." << c.field;
}

INSTANTIATE_TEST_SUITE_P(
    Sample, StandardFields,
    ::testing::Values(
        FieldCase{"Transform", "addChildren", FieldType::MFNode, Access::EventIn, std::vector<NodePtr>{}},
        FieldCase{"Transform", "scaleOrientation", FieldType::SFRotation, Access::ExposedField, Rotation{0, 0, 1, 0}},
        FieldCase{"Transform", "bboxSize", FieldType::SFVec3f, Access::Field, Vec3f{-1, -1, -1}},
        FieldCase{"IndexedFaceSet", "creaseAngle", FieldType::SFFloat, Access::Field, 0.0f},
        FieldCase{"IndexedFaceSet", "coord", FieldType::SFNode, Access::ExposedField, NodePtr{}},
        FieldCase{"IndexedFaceSet", "set_coordIndex", FieldType::MFInt32, Access::EventIn, std::vector<std::int32_t>{}},
        FieldCase{"Viewpoint", "position", FieldType::SFVec3f, Access::ExposedField, Vec3f{0, 0, 10}},
        FieldCase{"Viewpoint", "fieldOfView", FieldType::SFFloat, Access::ExposedField, 0.785398f},
        FieldCase{"Viewpoint", "description", FieldType::SFString, Access::Field, std::string()},
        FieldCase{"Viewpoint", "bindTime", FieldType::SFTime, Access::EventOut, timeValue(0.0)},
        FieldCase{"NavigationInfo", "avatarSize", FieldType::MFFloat, Access::ExposedField,
                  std::vector<float>{0.25f, 1.6f, 0.75f}},
        FieldCase{"NavigationInfo", "type", FieldType::MFString, Access::ExposedField,
                  std::vector<std::string>{"WALK", "ANY"}},
        FieldCase{"Material", "diffuseColor", FieldType::SFColor, Access::ExposedField, ColorRGB{0.8f, 0.8f, 0.8f}},
        FieldCase{"Material", "ambientIntensity", FieldType::SFFloat, Access::ExposedField, 0.2f},
        FieldCase{"Extrusion", "crossSection", FieldType::MFVec2f, Access::Field,
                  std::vector<Vec2f>{{1, 1}, {1, -1}, {-1, -1}, {-1, 1}, {1, 1}}},
        FieldCase{"Extrusion", "spine", FieldType::MFVec3f, Access::Field, std::vector<Vec3f>{{0, 0, 0}, {0, 1, 0}}},
        FieldCase{"Switch", "whichChoice", FieldType::SFInt32, Access::ExposedField, std::int32_t{-1}},
        FieldCase{"TimeSensor", "cycleInterval", FieldType::SFTime, Access::ExposedField, timeValue(1.0)},
        FieldCase{"TimeSensor", "fraction_changed", FieldType::SFFloat, Access::EventOut, 0.0f},
        FieldCase{"SpotLight", "cutOffAngle", FieldType::SFFloat, Access::ExposedField, 0.785398f},
        FieldCase{"Background", "skyColor", FieldType::MFColor, Access::ExposedField, std::vector<ColorRGB>{{0, 0, 0}}},
        FieldCase{"FontStyle", "justify", FieldType::MFString, Access::Field, std::vector<std::string>{"BEGIN"}},
        FieldCase{"PixelTexture", "image", FieldType::SFImage, Access::ExposedField, Image{}},
        FieldCase{"Sound", "spatialize", FieldType::SFBool, Access::Field, true},
        FieldCase{"Script", "mustEvaluate", FieldType::SFBool, Access::Field, false},
        FieldCase{"Cylinder", "top", FieldType::SFBool, Access::Field, true},
        FieldCase{"ElevationGrid", "xSpacing", FieldType::SFFloat, Access::Field, 1.0f}));

TEST(NodeTable, HasTheFiftyFourStandardNodesOnce)
{
    std::set<std::string> names;
    for (int k = 0; k < kStandardNodeCount; ++k) {
        const NodeType &t = standardType(static_cast<NodeKind>(k));
        EXPECT_EQ(static_cast<int>(t.kind()), k);
        EXPECT_EQ(findStandardType(t.name()), &t);
        EXPECT_TRUE(t.isStandard());
        names.insert(t.name());
        std::set<std::string> fields;
        for (const FieldInfo &f : t.fields()) {
            EXPECT_TRUE(fields.insert(f.name).second) << t.name() << "." << f.name << " twice";
            EXPECT_EQ(typeOf(f.defaultValue), f.type) << t.name() << "." << f.name;
        }
    }
    // The VRML97 nodes; the X3D ones follow them in the table.
    EXPECT_EQ(static_cast<int>(NodeKind::IndexedTriangleSet), 54);
    EXPECT_EQ(names.size(), static_cast<std::size_t>(kStandardNodeCount));
    EXPECT_EQ(findStandardType("Transfrom"), nullptr);
}

TEST(NodeTable, FieldConstantsIndexTheTable)
{
    const NodeType &ifs = standardType(IndexedFaceSet::kind);
    EXPECT_EQ(ifs.field(IndexedFaceSet::creaseAngle).name, "creaseAngle");
    EXPECT_EQ(ifs.fieldCount(), static_cast<std::size_t>(IndexedFaceSet::fieldCount));
    EXPECT_EQ(standardType(Transform::kind).field(Transform::children).name, "children");
    EXPECT_EQ(standardType(Viewpoint::kind).field(Viewpoint::isBound).name, "isBound");
    EXPECT_EQ(standardType(Viewpoint::kind).fieldCount(), 8u);
}

TEST(NodeTable, EventNamesResolveExposedFields)
{
    const NodeType &t = standardType(NodeKind::Transform);
    EXPECT_EQ(t.findEventIn("set_translation"), Transform::translation);
    EXPECT_EQ(t.findEventIn("translation"), Transform::translation);
    EXPECT_EQ(t.findEventOut("translation_changed"), Transform::translation);
    EXPECT_EQ(t.findEventIn("addChildren"), Transform::addChildren);
    EXPECT_EQ(t.findEventOut("addChildren"), kNoField);
    EXPECT_EQ(t.findEventIn("set_bboxSize"), kNoField); // a plain field takes no events
    const NodeType &ts = standardType(NodeKind::TimeSensor);
    EXPECT_EQ(ts.findEventOut("fraction_changed"), TimeSensor::fraction_changed);
    EXPECT_EQ(ts.findEventIn("fraction_changed"), kNoField);
}

} // namespace
