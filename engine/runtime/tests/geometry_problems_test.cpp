// Geometry the runtime builds for picking and collision tells its problems to the
// viewer's browser host, with the geometry node's place in the world's file.
#include "runtime/Browser.h"
#include "runtime/Runtime.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::runtime;

namespace {

struct Recorder final : BrowserHost {
    std::vector<vrml::Diagnostic> problems;
    void report(vrml::Diagnostic d) override { problems.push_back(std::move(d)); }
};

} // namespace

TEST(RuntimeGeometryProblems, PickingGeometryReportsWhereTheNodeIs)
{
    auto scene = vrml::readString("#VRML V2.0 utf8\n"
                                  "Group { children [ TouchSensor {}\n"
                                  "  Shape { geometry IndexedFaceSet {\n"
                                  "    coord Coordinate { point [ -1 -1 0, 1 -1 0, 1 1 0 ] }\n"
                                  "    coordIndex [ 0 1 2 -1, 0 1 7 -1 ] } } ] }\n",
                                  "/tmp/broken.wrl");
    ASSERT_TRUE(scene->ok);
    ASSERT_TRUE(scene->diagnostics.empty()) << scene->diagnostics[0].toString();
    Recorder host;
    Runtime::Options options;
    options.browser = &host;
    Runtime rt(scene, options); // the real geometry builders
    rt.advance(1);
    EXPECT_TRUE(rt.pointer({{0.5f, -0.5f, 10}, {0, 0, -1}}, false).overSensor) << "the good face is still picked";

    ASSERT_EQ(host.problems.size(), 1u);
    const vrml::Diagnostic &d = host.problems[0];
    EXPECT_EQ(d.severity, vrml::Diagnostic::Severity::Warning);
    EXPECT_EQ(d.file, "/tmp/broken.wrl");
    EXPECT_EQ(d.line, 3u); // the IndexedFaceSet, not the Shape or the Group
    EXPECT_EQ(d.column, 20u);
    EXPECT_NE(d.message.find("IndexedFaceSet face 1: coordIndex 7 out of range"), std::string::npos) << d.message;
}
