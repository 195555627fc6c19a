// Every field type read through Script field declarations, plus lexical details.
#include "TestWorld.h"

#include <cmath>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

struct ValueCase {
    const char *type;
    const char *text;
    FieldValue expected;
};

class FieldValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(FieldValues, ReadsAsExpected)
{
    const ValueCase &c = GetParam();
    std::shared_ptr<Scene> scene;
    FieldValue v = readScriptField(c.type, c.text, scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    EXPECT_EQ(v, c.expected) << c.type << " " << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    AllTypes, FieldValues,
    ::testing::Values(
        ValueCase{"SFBool", "TRUE", true}, ValueCase{"SFBool", "FALSE", false},
        ValueCase{"SFInt32", "-17", std::int32_t{-17}}, ValueCase{"SFInt32", "+5", std::int32_t{5}},
        ValueCase{"SFInt32", "0x1F", std::int32_t{31}}, ValueCase{"SFInt32", "0XfF", std::int32_t{255}},
        ValueCase{"SFInt32", "0xFFFFFFFF", std::int32_t{-1}},
        ValueCase{"SFInt32", "2147483647", std::int32_t{2147483647}},
        ValueCase{"SFFloat", "1.5", 1.5f}, ValueCase{"SFFloat", "-.25", -0.25f}, ValueCase{"SFFloat", "3.", 3.0f},
        ValueCase{"SFFloat", "+2", 2.0f}, ValueCase{"SFFloat", "1e3", 1000.0f}, ValueCase{"SFFloat", "2.5E-2", 0.025f},
        ValueCase{"SFFloat", "0.1", 0.1f}, ValueCase{"SFFloat", "123456789.125", 123456789.125f},
        ValueCase{"SFFloat", "0.000000000001", 1e-12f}, ValueCase{"SFFloat", "3.14159265358979", 3.14159265358979f},
        ValueCase{"SFTime", "1234567890.25", timeValue(1234567890.25)},
        ValueCase{"SFString", R"("plain")", std::string("plain")},
        ValueCase{"SFString", R"("say \"hi\" \\ ok")", std::string(R"(say "hi" \ ok)")},
        ValueCase{"SFString", "\"two\nlines # not a comment\"", std::string("two\nlines # not a comment")},
        ValueCase{"SFString", "\"ünïcödé\"", std::string("ünïcödé")},
        ValueCase{"SFVec2f", "1 2", Vec2f{1, 2}}, ValueCase{"SFVec3f", "1,2,3", Vec3f{1, 2, 3}},
        ValueCase{"SFColor", "0 0.5 1", ColorRGB{0, 0.5f, 1}},
        ValueCase{"SFRotation", "0 1 0 3.14", Rotation{0, 1, 0, 3.14f}},
        ValueCase{"SFImage", "2 1 3 0xFF0000 0x00FF00", Image{2, 1, 3, {0xFF0000, 0x00FF00}}},
        ValueCase{"SFImage", "0 0 0", Image{}},
        ValueCase{"SFNode", "NULL", NodePtr{}},
        ValueCase{"MFInt32", "[1, 2 -3,]", std::vector<std::int32_t>{1, 2, -3}},
        ValueCase{"MFInt32", "7", std::vector<std::int32_t>{7}},
        ValueCase{"MFInt32", "[]", std::vector<std::int32_t>{}},
        ValueCase{"MFFloat", "[ 1 # one\n 2.5 ]", std::vector<float>{1, 2.5f}},
        ValueCase{"MFVec3f", "[0 0 0, 1 1 1]", std::vector<Vec3f>{{0, 0, 0}, {1, 1, 1}}},
        ValueCase{"MFVec2f", "[0 1 2 3]", std::vector<Vec2f>{{0, 1}, {2, 3}}},
        ValueCase{"MFColor", "1 0 0", std::vector<ColorRGB>{{1, 0, 0}}},
        ValueCase{"MFRotation", "[0 0 1 0, 1 0 0 1.57]", std::vector<Rotation>{{0, 0, 1, 0}, {1, 0, 0, 1.57f}}},
        ValueCase{"MFString", R"(["a" "b,c"])", std::vector<std::string>{"a", "b,c"}},
        ValueCase{"MFString", R"("single")", std::vector<std::string>{"single"}},
        ValueCase{"MFTime", "[0 1.5]", makeValue<FieldType::MFTime>({0, 1.5})},
        ValueCase{"MFNode", "[]", std::vector<NodePtr>{}}));

struct BadCase {
    const char *type;
    const char *text;
    const char *message;
};

class BadValues : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadValues, ReportAnError)
{
    const BadCase &c = GetParam();
    std::shared_ptr<Scene> scene;
    readScriptField(c.type, c.text, scene);
    EXPECT_GE(scene->errorCount(), 1u) << c.type << " " << c.text;
    EXPECT_TRUE(hasMessage(*scene, c.message)) << allMessages(*scene);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, BadValues,
    ::testing::Values(BadCase{"SFBool", "yes", "expected TRUE or FALSE"}, BadCase{"SFInt32", "1.5", "fractional"},
                      BadCase{"SFInt32", "abc", "expected an integer"}, BadCase{"SFFloat", "1.2.3", "malformed number"},
                      BadCase{"SFFloat", "1e", "exponent"}, BadCase{"SFVec3f", "1 2", "expected a number"},
                      BadCase{"SFString", "\"open", "unterminated string"},
                      BadCase{"MFFloat", "[1 2", "expected a number"},
                      BadCase{"SFImage", "2 2 1 1 2 3", "pixels"}, BadCase{"SFImage", "1 1 5 0", "components"},
                      BadCase{"SFNode", "42", "expected a node"}));

TEST(FieldValues, NumbersRoundLikeStrtof)
{
    // The fast path must agree with correct rounding on awkward mantissas.
    const char *texts[] = {"0.3", "16777215", "16777217", "0.0000001", "9999999.5", "1.17549435e-38", "3.4e38",
                           "-0.0", "8.589973e9", "0.1000000000000000055511151231257827"};
    for (const char *t : texts) {
        std::shared_ptr<Scene> scene;
        FieldValue v = readScriptField("SFFloat", t, scene);
        ASSERT_EQ(typeOf(v), FieldType::SFFloat) << t << allMessages(*scene);
        EXPECT_EQ(std::get<float>(v), std::strtof(t, nullptr)) << t;
    }
}

TEST(FieldValues, LargeArraysKeepEveryElement)
{
    std::string text = "[";
    for (int i = 0; i < 100000; ++i) text += std::to_string(i * 3 % 1000003) + (i % 7 ? " " : ",\n");
    text += "]";
    std::shared_ptr<Scene> scene;
    FieldValue v = readScriptField("MFInt32", text, scene);
    const auto &a = std::get<std::vector<std::int32_t>>(v);
    ASSERT_EQ(a.size(), 100000u);
    for (int i = 0; i < 100000; i += 997) EXPECT_EQ(a[static_cast<std::size_t>(i)], i * 3 % 1000003);
}

TEST(FieldValues, CommentsAndCommasAreWhitespace)
{
    auto scene = world("#c\nTransform,{#x\ntranslation 1,2#y\n,3 children[,Shape{}#]\n,]}#end");
    ASSERT_EQ(scene->roots.size(), 1u) << allMessages(*scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    EXPECT_EQ(scene->roots[0]->sfVec3f(Transform::translation), (Vec3f{1, 2, 3}));
    EXPECT_EQ(scene->roots[0]->mfNode(Transform::children).size(), 1u);
}

TEST(FieldValues, UnsetFieldsKeepTheirDefaults)
{
    auto scene = world("Transform { translation 1 0 0 }");
    const Node &t = *scene->roots.at(0);
    EXPECT_EQ(t.sfVec3f(Transform::scale), (Vec3f{1, 1, 1}));
    EXPECT_EQ(t.sfVec3f(Transform::bboxSize), (Vec3f{-1, -1, -1}));
    EXPECT_EQ(t.version(), 0u);
}

} // namespace
