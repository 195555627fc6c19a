// The LOD level rule every stage shares: ranges and eye distance -> level.
#include "TestWorld.h"

#include "vrml/Traverse.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

struct Case {
    std::vector<float> range;
    std::size_t levels;
    float distance;
    int level;
};

TEST(LodLevel, RangesAndDistanceChooseTheLevel)
{
    const Case cases[] = {
        {{10}, 2, 5, 0},
        {{10}, 2, 10, 1},          // a range is where the next level begins
        {{10}, 2, 50, 1},          // two levels 50 units away: the far one
        {{5, 20}, 3, 4.9f, 0},
        {{5, 20}, 3, 19.9f, 1},
        {{5, 20}, 3, 1000, 2},
        {{5, 20}, 2, 1000, 1},     // fewer levels than ranges: the last stands in
        {{5, 20, 40}, 1, 100, 0},
        {{}, 3, 1000, 0},          // no ranges: the first level
        {{10}, 0, 5, -1},          // nothing to draw
    };
    for (const Case &c : cases)
        EXPECT_EQ(lodLevel(c.range, c.levels, c.distance), c.level)
            << "levels " << c.levels << ", distance " << c.distance;
}

TEST(LodLevel, NodeMeasuresFromItsCentre)
{
    auto scene = world("DEF L LOD { center 0 0 -40 range [10] level [ Shape {} Shape {} ] }");
    const Node &lod = *scene->findDef("L");
    EXPECT_EQ(lodLevel(lod, Vec3f{0, 0, -35}), 0);
    EXPECT_EQ(lodLevel(lod, Vec3f{0, 0, 10}), 1);
    EXPECT_EQ(lodLevel(lod, std::nullopt), 0) << "without a viewer the first level counts";

    std::vector<const Node *> drawn;
    drawnChildren(lod, drawn, true, Vec3f{0, 0, 10});
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], lod.mfNode(LOD::level)[1].get());
}

} // namespace
