// vistaro-info's summary of a world: counts over the scene as drawn, bbox, problems.
#include "WorldInfo.h"

#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace {

// The process id keeps parallel runs from sharing a file. The stream is closed by the time the
// path is returned, and the caller removes the file.
std::string writeTemp(const std::string &name, const std::string &text)
{
    auto p = std::filesystem::temp_directory_path() / ("vistaro-info-" + std::to_string(::getpid()) + "-" + name);
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
}

TEST(Summary, CountsTheSceneAsDrawn)
{
    std::string file = writeTemp("drawn.wrl", R"(#VRML V2.0 utf8
DEF B Shape { geometry Box { size 2 2 2 } }
Transform { translation 10 0 0 children [ USE B ] }
Switch { whichChoice 0 choice [ Shape { geometry IndexedLineSet { coord Coordinate { point [0 0 0, 0 5 0] } coordIndex [0 1] } } USE B ] }
LOD { level [ Shape { geometry PointSet { coord Coordinate { point [0 0 -7, 1 1 1] } } } USE B ] }
Viewpoint {} Viewpoint {}
Transform { scale 1 q 1 }
)");
    vistaro::info::Summary s = vistaro::info::summarize(file);
    // Removed before the checks, so that a failing one leaves nothing behind.
    std::filesystem::remove(file);
    // The syntax error in the last Transform is reported but does not make the world unreadable.
    EXPECT_TRUE(s.ok);
    const std::string &j = s.json;
    // The box, its USE, the line set from choice 0 of the Switch and the point set from the first
    // LOD level. The USE B in the Switch and the one in the LOD are not drawn.
    EXPECT_NE(j.find("\"shapes\":4"), std::string::npos) << j;
    // Two drawn boxes of 12 triangles each; counting the two hidden ones would give 48.
    EXPECT_NE(j.find("\"triangles\":24"), std::string::npos) << j;
    EXPECT_NE(j.find("\"lines\":1"), std::string::npos) << j;
    EXPECT_NE(j.find("\"points\":2"), std::string::npos) << j;
    // The moved box spans 9 to 11 in x, the line reaches 5 in y and the first point lies at -7 in
    // z.
    EXPECT_NE(j.find("\"bbox\":[-1,-1,-7,11,5,1]"), std::string::npos) << j;
    EXPECT_NE(j.find("\"viewpoints\":2"), std::string::npos) << j;
    // Counted per drawn use: the file defines a single Box.
    EXPECT_NE(j.find("\"Box\":2"), std::string::npos) << j;
    EXPECT_NE(j.find("\"errors\":[\"7:21: expected a number, found 'q'\"]"), std::string::npos) << j;
    EXPECT_EQ(j.find('\n'), std::string::npos);
}

TEST(Summary, Vrml1WorldCountsAsDrawn)
{
    // Two unit cubes 10 apart (the Translation stays in force after the Separator), a camera.
    std::string file = writeTemp("v1.wrl", "#VRML V1.0 ascii\nSeparator {\n PerspectiveCamera { position 0 0 20 }\n"
                                           " Separator { Cube { width 1 height 1 depth 1 } }\n"
                                           " Translation { translation 10 0 0 }\n"
                                           " Cube { width 1 height 1 depth 1 }\n}\n");
    vistaro::info::Summary s = vistaro::info::summarize(file);
    std::filesystem::remove(file);
    EXPECT_TRUE(s.ok);
    EXPECT_NE(s.json.find("\"shapes\":2"), std::string::npos) << s.json;
    // The second cube spans 9.5 to 10.5 in x. Were the Translation dropped, the box would end at
    // 0.5.
    EXPECT_NE(s.json.find("\"bbox\":[-0.5,-0.5,-0.5,10.5,0.5,0.5]"), std::string::npos) << s.json;
    // The PerspectiveCamera counts as a viewpoint.
    EXPECT_NE(s.json.find("\"viewpoints\":1"), std::string::npos) << s.json;
}

TEST(Summary, UnreadableWorldIsNotOk)
{
    std::string file = writeTemp("v3.wrl", "#VRML V3.0 utf8\nGroup {}\n");
    vistaro::info::Summary s = vistaro::info::summarize(file);
    std::filesystem::remove(file);
    // A failed world still yields a JSON line, with the reason in it and a null bbox.
    EXPECT_FALSE(s.ok);
    EXPECT_NE(s.json.find("\"ok\":false"), std::string::npos);
    EXPECT_NE(s.json.find("unsupported VRML version"), std::string::npos) << s.json;
    EXPECT_NE(s.json.find("\"bbox\":null"), std::string::npos) << s.json;
}

TEST(Summary, TextCountsWhatTheSnapshotDraws)
{
    const std::string text = R"(#VRML V2.0 utf8
Transform { translation 0 0 -3 children Shape { geometry Text { string ["Vistaro" "VRML"]
    fontStyle FontStyle { size 2 justify "MIDDLE" } } } }
)";
    std::string file = writeTemp("text.wrl", text);
    vistaro::info::Summary s = vistaro::info::summarize(file);
    std::filesystem::remove(file);
    const std::string &j = s.json;

    // The triangle count of text depends on the fonts installed, so the expected number is worked
    // out here by preparing the same world.
    vistaro::render::PrepareOptions po;
    po.buildBatches = false;
    auto prepared = vistaro::render::prepareScene(*vistaro::vrml::readString(text, "text.wrl"), po);
    ASSERT_TRUE(prepared);
    std::size_t drawn = 0;
    for (const auto &item : prepared->items) drawn += item.mesh->primitiveCount();
    // Without this, text that produced no glyphs on either side would pass as a match.
    ASSERT_GT(drawn, 0u);
    // The comma closes the number, so that 120 is not found inside 1204.
    EXPECT_NE(j.find("\"triangles\":" + std::to_string(drawn) + ","), std::string::npos) << j;
    EXPECT_EQ(j.find("\"bbox\":null"), std::string::npos) << j;
    // The third bbox number is the lowest z and has a comma after it; the sixth, the highest z, is
    // followed by a bracket.
    EXPECT_NE(j.find(",-3,"), std::string::npos) << "the glyphs lie in the plane z = -3: " << j;
}

} // namespace
