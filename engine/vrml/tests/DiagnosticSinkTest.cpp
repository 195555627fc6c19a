// Sinks: a position is added only to problems that have none, and a problem tied to no
// place prints as its message alone.
#include "vrml/Diagnostic.h"

#include <gtest/gtest.h>

using namespace vistaro::vrml;

TEST(DiagnosticSink, PositionGoesOnlyWhereThereIsNone)
{
    DiagnosticList list;
    DiagnosticAt at(list, "world.wrl", 12, 5);
    at.warning("IndexedFaceSet face 3: coordIndex 9 out of range (4 points)");
    at.report({"inline.wrl", 2, 1, Diagnostic::Severity::Error, "already placed"});
    at.report({{}, 7, 3, Diagnostic::Severity::Error, "a line of its own"});
    DiagnosticAt fileOnly(list, "world.wrl");
    fileOnly.error("no line known");

    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list.items[0].toString(), "world.wrl:12:5: warning: IndexedFaceSet face 3: coordIndex 9 out of range (4 points)");
    EXPECT_EQ(list.items[1].toString(), "inline.wrl:2:1: error: already placed");
    EXPECT_EQ(list.items[2].toString(), ":7:3: error: a line of its own");
    EXPECT_EQ(list.items[3].toString(), "world.wrl:0:0: error: no line known");
    EXPECT_EQ(list.messages(), (std::vector<std::string>{"IndexedFaceSet face 3: coordIndex 9 out of range (4 points)",
                                                         "already placed", "a line of its own", "no line known"}));
}

TEST(DiagnosticSink, UnplacedProblemsPrintAsTheirMessage)
{
    DiagnosticList list;
    list.warning("cannot load texture a.png: not found");
    ignoredDiagnostics().error("dropped");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.items[0].toString(), "cannot load texture a.png: not found");
    EXPECT_EQ(list.items[0].position(), "0:0: cannot load texture a.png: not found");
}
