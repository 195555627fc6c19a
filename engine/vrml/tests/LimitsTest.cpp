// Hostile input ends in clear errors, not crashes, hangs or exhausted memory.
#include "TestWorld.h"

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

TEST(Limits, DeepNesting)
{
    std::string body;
    for (int i = 0; i < 100000; ++i) body += "Group { children ";
    auto scene = world(body);
    EXPECT_TRUE(hasMessage(*scene, "nesting deeper than 256 levels")) << allMessages(*scene);
    std::string brackets(100000, '[');
    auto scene2 = world("Group { children " + brackets);
    EXPECT_GE(scene2->errorCount(), 1u);
}

TEST(Limits, HugeImageIsRefusedBeforeAllocating)
{
    auto scene = world("PixelTexture { image 100000 100000 4 0xFF }");
    EXPECT_TRUE(hasMessage(*scene, "larger than the limit")) << allMessages(*scene);
    auto small = world("PixelTexture { image 1000000 1 1 1 2 3 }");
    EXPECT_TRUE(hasMessage(*small, "SFImage has 3 of 1000000 pixels")) << allMessages(*small);
}

TEST(Limits, ExponentialProtoExpansionStops)
{
    // Each level instantiates the previous one ten times: 10^9 nodes if unchecked.
    std::string body = "PROTO P0 [] { Box {} }\n";
    for (int i = 1; i <= 9; ++i) {
        body += "PROTO P" + std::to_string(i) + " [] { Group { children [";
        for (int k = 0; k < 10; ++k) body += " P" + std::to_string(i - 1) + " {}";
        body += " ] } }\n";
    }
    body += "P9 {}\n";
    ReadOptions options;
    options.limits.maxProtoNodes = 100000;
    auto scene = world(body, options);
    EXPECT_TRUE(hasMessage(*scene, "the rest are not expanded")) << allMessages(*scene);
    EXPECT_LE(scene->allNodes.size(), 300000u);
}

TEST(Limits, ProtoDepth)
{
    std::string body = "PROTO P0 [] { Box {} }\n";
    for (int i = 1; i <= 40; ++i)
        body += "PROTO P" + std::to_string(i) + " [] { Group { children P" + std::to_string(i - 1) + " {} } }\n";
    body += "P40 {}\n";
    auto scene = world(body);
    EXPECT_TRUE(hasMessage(*scene, "nests instances deeper than 32 levels")) << allMessages(*scene);
}

TEST(Limits, ExponentialDefUseTraversalIsBounded)
{
    std::string body = "DEF N0 Shape {}\n";
    for (int i = 1; i <= 60; ++i)
        body += "DEF N" + std::to_string(i) + " Group { children [ USE N" + std::to_string(i - 1) + " USE N" +
                std::to_string(i - 1) + " ] }\n";
    auto scene = world(body);
    EXPECT_EQ(scene->errorCount(), 0u);
    EXPECT_LE(scene->allNodes.size(), 100u) << "USE shares, it does not copy";
}

} // namespace
