#include "runtime/detail/Interpolators.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vistaro::runtime;

namespace {

struct ScalarCase {
    const char *name;
    std::vector<float> key, value;
    float fraction;
    std::optional<float> expected;
};

class ScalarTable : public testing::TestWithParam<ScalarCase> {};

TEST_P(ScalarTable, Value)
{
    const auto &c = GetParam();
    auto v = interpolateScalar(c.key, c.value, c.fraction);
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) {
        EXPECT_NEAR(*v, *c.expected, 1e-5f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, ScalarTable,
    testing::Values(ScalarCase{"midway", {0, 1}, {10, 20}, 0.25f, 12.5f},
                    ScalarCase{"beforeFirstKey", {0.2f, 1}, {10, 20}, 0.1f, 10.f},
                    ScalarCase{"negativeFraction", {0, 1}, {10, 20}, -5.f, 10.f},
                    ScalarCase{"afterLastKey", {0, 0.5f}, {10, 20}, 0.9f, 20.f},
                    ScalarCase{"exactlyInnerKey", {0, 0.5f, 1}, {0, 8, 2}, 0.5f, 8.f},
                    ScalarCase{"secondSegment", {0, 0.5f, 1}, {0, 8, 2}, 0.75f, 5.f},
                    // A repeated key is a step: the later value rules at and after it.
                    ScalarCase{"stepAtRepeatedKey", {0, 0.5f, 0.5f, 1}, {0, 1, 5, 6}, 0.5f, 5.f},
                    ScalarCase{"justBeforeStep", {0, 0.5f, 0.5f, 1}, {0, 1, 5, 6}, 0.499f, 0.998f},
                    ScalarCase{"allKeysEqual", {0.3f, 0.3f}, {1, 2}, 0.3f, 2.f},
                    ScalarCase{"singleKey", {0.5f}, {7}, 0.1f, 7.f},
                    ScalarCase{"noKeys", {}, {1, 2}, 0.5f, std::nullopt},
                    ScalarCase{"noValues", {0, 1}, {}, 0.5f, std::nullopt},
                    // More keys than values: only the keys with a value count.
                    ScalarCase{"fewerValuesThanKeys", {0, 0.5f, 1}, {0, 10}, 0.9f, 10.f},
                    ScalarCase{"moreValuesThanKeys", {0, 1}, {0, 10, 99}, 0.5f, 5.f},
                    ScalarCase{"nanFraction", {0, 1}, {0, 1}, NAN, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Interpolators, PositionIsLinearPerComponent)
{
    std::vector<float> key{0, 1};
    std::vector<Vec3> v{{0, 0, 0}, {2, -4, 8}};
    auto p = interpolatePosition(key, v, 0.25f);
    ASSERT_TRUE(p);
    EXPECT_EQ(*p, (Vec3{0.5f, -1, 2}));
}

TEST(Interpolators, ColorRunsThroughHsvTheShortWayRound)
{
    std::vector<float> key{0, 1};
    const struct {
        Vec3 from, to;
        float t;
        Vec3 expected;
    } cases[] = {
        {{1, 0, 0}, {0, 0, 1}, 0.5f, {1, 0, 1}},        // red to blue via magenta, not dark purple
        {{1, 0, 0}, {0, 1, 0}, 0.5f, {1, 1, 0}},        // red to green via yellow
        {{0, 0, 0}, {0, 0, 1}, 0.5f, {0, 0, 0.5f}},     // black keeps blue's hue
        {{1, 1, 1}, {1, 0, 0}, 0.5f, {1, 0.5f, 0.5f}},  // white to red: saturation halfway
        {{0.2f, 0.4f, 0.6f}, {0.9f, 0.1f, 0.3f}, 0.f, {0.2f, 0.4f, 0.6f}}, // keys come back unchanged
    };
    for (const auto &c : cases) {
        std::vector<Vec3> colors{c.from, c.to};
        auto r = interpolateColor(key, colors, c.t);
        ASSERT_TRUE(r);
        EXPECT_NEAR(r->x, c.expected.x, 1e-5f);
        EXPECT_NEAR(r->y, c.expected.y, 1e-5f);
        EXPECT_NEAR(r->z, c.expected.z, 1e-5f);
    }
}

TEST(Interpolators, OrientationTakesTheShortestArc)
{
    std::vector<float> key{0, 1};
    // 350 degrees about +Y is 10 degrees about -Y: from 0 the short way is -10 degrees.
    const float deg = float(M_PI / 180);
    std::vector<Rotation> v{{{0, 1, 0}, 0}, {{0, 1, 0}, 350 * deg}};
    auto r = interpolateOrientation(key, v, 0.5f);
    ASSERT_TRUE(r);
    Vec3 x = r->quat().rotate({1, 0, 0});
    // Rotating +X by -5 degrees about Y tips it towards +Z.
    EXPECT_NEAR(x.x, std::cos(5 * deg), 1e-4f);
    EXPECT_NEAR(x.z, std::sin(5 * deg), 1e-4f);

    // A quarter turn about X interpolated at a third: 30 degrees about X.
    std::vector<Rotation> q{{{1, 0, 0}, 0}, {{1, 0, 0}, 90 * deg}};
    r = interpolateOrientation(key, q, 1.f / 3);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->angle, 30 * deg, 1e-4f);
    EXPECT_NEAR(r->axis.x, 1, 1e-4f);

    // Axes differ: the result stays a unit rotation between the two.
    std::vector<Rotation> w{{{1, 0, 0}, 90 * deg}, {{0, 0, 1}, 90 * deg}};
    r = interpolateOrientation(key, w, 0.5f);
    ASSERT_TRUE(r);
    EXPECT_NEAR(length(r->axis), 1, 1e-4f);
    Quat mid = slerp(w[0].quat(), w[1].quat(), 0.5f);
    Vec3 a = r->quat().rotate({0, 1, 0}), b = mid.rotate({0, 1, 0});
    EXPECT_NEAR(length(a - b), 0, 1e-4f);
}

TEST(Interpolators, CoordinatesUseOneSetPerKey)
{
    std::vector<float> key{0, 1};
    std::vector<Vec3> v{{0, 0, 0}, {1, 0, 0}, {10, 0, 0}, {11, 2, 0}, {99, 99, 99}}; // trailing extra ignored
    std::vector<Vec3> out;
    ASSERT_TRUE(interpolateCoordinates(key, v, 0.5f, out));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Vec3{5, 0, 0}));
    EXPECT_EQ(out[1], (Vec3{6, 1, 0}));
    ASSERT_TRUE(interpolateCoordinates(key, v, 2.f, out));
    EXPECT_EQ(out[1], (Vec3{11, 2, 0}));
    // Fewer values than keys: no whole set per key, no event.
    std::vector<Vec3> one{{1, 1, 1}};
    EXPECT_FALSE(interpolateCoordinates(key, one, 0.5f, out));
    EXPECT_FALSE(interpolateCoordinates({}, v, 0.5f, out));
}

TEST(Interpolators, NormalsFollowTheGreatCircle)
{
    std::vector<float> key{0, 1};
    std::vector<Vec3> v{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, -1, 0}};
    std::vector<Vec3> out;
    ASSERT_TRUE(interpolateNormals(key, v, 0.5f, out));
    ASSERT_EQ(out.size(), 2u);
    float h = std::sqrt(0.5f);
    EXPECT_NEAR(out[0].x, h, 1e-5f);
    EXPECT_NEAR(out[0].z, h, 1e-5f);
    // Opposite normals still give a unit vector, perpendicular at the midpoint.
    EXPECT_NEAR(length(out[1]), 1, 1e-5f);
    EXPECT_NEAR(out[1].y, 0, 1e-5f);
    // A third of the way along a quarter circle is 30 degrees, not the chord point.
    ASSERT_TRUE(interpolateNormals(key, v, 1.f / 3, out));
    EXPECT_NEAR(out[0].x, std::cos(float(M_PI) / 6), 1e-5f);
}

} // namespace
