// Problems of the geometry a prepare builds name the geometry node's place in its file,
// and so do those a refresh finds after a change, which go to the caller's sink.
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;

TEST(GeometryProblems, PrepareAndRefreshPlaceThemAtTheGeometryNode)
{
    auto scene = vrml::readString("#VRML V2.0 utf8\n"
                                  "Shape { geometry DEF F IndexedFaceSet {\n"
                                  "  coord Coordinate { point [ 0 0 0, 1 0 0, 0 1 0 ] }\n"
                                  "  coordIndex [ 0 1 2 -1, 0 1 9 -1 ] } }\n"
                                  "Shape { geometry Box {} }\n",
                                  "/worlds/bad.wrl");
    ASSERT_TRUE(scene->ok);
    auto prepared = render::prepareScene(*scene);
    ASSERT_TRUE(prepared);
    ASSERT_EQ(prepared->diagnostics.size(), 1u);
    EXPECT_EQ(prepared->diagnostics[0].toString(),
              "/worlds/bad.wrl:2:24: warning: IndexedFaceSet face 1: coordIndex 9 out of range (3 points)");

    // Broken again by a change at run time: the refresh reports it where it is told to.
    vrml::DiagnosticList found;
    render::PrepareOptions options;
    options.diagnostics = &found;
    scene->findDef("F")->set(vrml::IndexedFaceSet::coordIndex, std::vector<std::int32_t>{0, 1, 2, -1, 5, 1, 2, -1});
    EXPECT_FALSE(render::refreshChangedItems(*prepared, options).empty());
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.items[0].toString(),
              "/worlds/bad.wrl:2:24: warning: IndexedFaceSet face 1: coordIndex 5 out of range (3 points)");
    EXPECT_EQ(prepared->diagnostics.size(), 1u) << "the load's list stays the load's";
}
