// Humanoids nest Joint PROTOs 20-30 deep: every whole-scene walk must stay linear in the
// nesting depth (a walk that follows both a PROTO body and the instance's fields doubles
// per level) so the world loads, binds its viewpoint and starts.
#include "GeneratedWorlds.h"
#include "World.h"

using namespace vistaro;

namespace {

class NestedJoints : public ::testing::TestWithParam<int> {};

TEST_P(NestedJoints, LoadBindAndStart)
{
    runtime::test::World w(bench::nestedJoints(GetParam()));
    const vrml::NodePtr inner = w.def("Inner");
    ASSERT_TRUE(inner);
    EXPECT_EQ(w.scene->bindables(vrml::NodeKind::Viewpoint), std::vector<vrml::NodePtr>{inner});
    w.rt->advance(1);
    EXPECT_EQ(w.rt->bound(vrml::NodeKind::Viewpoint), inner);
    EXPECT_TRUE(inner->sfBool(vrml::Viewpoint::isBound));
}

INSTANTIATE_TEST_SUITE_P(Depths, NestedJoints, ::testing::Values(10, 20, 30));

} // namespace
