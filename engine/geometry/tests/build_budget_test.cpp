// The memory budget of a load as the geometry builders use it: checked before
// building, the kept meshes charged, and index sizes that cannot overflow.
#include "geometry/Build.h"
#include "geometry/detail/Grid.h"
#include "vrml/Reader.h"
#include "vrml/Scene.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::geometry;

namespace {

vrml::NodePtr geometryOf(const vrml::Scene &scene, const std::string &shape)
{
    return scene.defs.at(shape)->sfNode(vrml::Shape::geometry);
}

} // namespace

TEST(BuildBudget, NodesOverTheBudgetBuildNothingAndKeptMeshesStayCharged)
{
    const auto scene = vrml::readString(R"(#VRML V2.0 utf8
DEF SMALL Shape { geometry Box {} }
DEF BIG Shape { geometry DEF GRID ElevationGrid { xDimension 300 zDimension 300 height [] } }
)", "budget.wrl");
    // 90 000 heights: a grid of about 10 MB to build.
    scene->defs.at("GRID")->edit<vrml::FieldType::MFFloat>(vrml::ElevationGrid::height).assign(300 * 300, 0.5f);
    vrml::LoadBudget budget(std::size_t(4) << 20);
    BuildOptions options;
    options.budget = &budget;
    vistaro::vrml::DiagnosticList w;

    const auto box = buildGeometry(*geometryOf(*scene, "SMALL"), w, options);
    ASSERT_EQ(box.size(), 1u);
    EXPECT_EQ(budget.used(), box[0].bytes()) << "what is kept stays charged";

    EXPECT_TRUE(buildGeometry(*geometryOf(*scene, "BIG"), w, options).empty());
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w.items[0].message.find("ElevationGrid GRID at line 3: building it takes"), std::string::npos) << w.items[0].message;
    EXPECT_NE(w.items[0].message.find("4.0 MB memory budget; not drawn"), std::string::npos) << w.items[0].message;
    EXPECT_EQ(budget.used(), box[0].bytes()) << "nothing charged for what was refused";

    w.items.clear();
    EXPECT_EQ(buildGeometry(*geometryOf(*scene, "BIG"), w).size(), 1u) << "the default budget takes it";
    EXPECT_TRUE(w.empty());
}

TEST(BuildBudget, TheCacheReleasesWhatItLetsGo)
{
    const auto scene = vrml::readString("#VRML V2.0 utf8\nDEF S Shape { geometry DEF B Box {} }\n", "cache.wrl");
    vrml::LoadBudget budget;
    {
        GeometryCache cache({}, &budget);
        vistaro::vrml::DiagnosticList w;
        const std::size_t first = cache.get(geometryOf(*scene, "S"), w)->meshes.at(0).bytes();
        EXPECT_EQ(budget.used(), first);
        scene->defs.at("B")->edit<vrml::FieldType::SFVec3f>(vrml::Box::size) = {3, 3, 3};
        cache.get(geometryOf(*scene, "S"), w);
        EXPECT_EQ(budget.used(), first) << "a rebuild replaces the old charge";
    }
    EXPECT_EQ(budget.used(), 0u);
}

TEST(BuildBudget, MeshesTooBigToIndexAreRefusedBeforeAllocating)
{
    // 50 000 x 50 000 points: more than 32-bit indices reach, from a few hundred KB of input.
    std::vector<float> spine(3 * 50000), cross(2 * 50000);
    for (std::size_t i = 0; i < 50000; ++i) {
        spine[3 * i + 1] = float(i);
        cross[2 * i] = float(i % 2);
        cross[2 * i + 1] = float(i / 2);
    }
    ExtrusionInput in;
    in.spine = spine;
    in.crossSection = cross;
    vistaro::vrml::DiagnosticList w;
    EXPECT_EQ(buildExtrusion(in, w).primitiveCount(), 0u);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_NE(w.items[0].message.find("50000 spine x 50000 cross-section points are more than one mesh can hold"), std::string::npos)
        << w.items[0].message;
}
