// Small files that describe huge geometry: vistaro-info and the scene preparation of
// the viewer and vistaro-snapshot name the node that is too big and go on, within a
// memory cap far below what building any of these would take.
#include "WorldInfo.h"
#include "render/ScenePreparer.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace vistaro;

// Joins item(0) to item(n - 1), each ended by a newline. The newlines separate the values and also
// advance the line numbers that diagnostics quote.
std::string repeat(std::size_t n, const std::function<std::string(std::size_t)> &item)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += item(i) + '\n';
    return out;
}

// Chooses the path a case takes: Info goes through summarize() and a file, Prepare through
// prepareScene() and a string.
enum class Tool { Info, Prepare };

// `world` is a function so that a case's text is built when its turn comes and freed after it. The
// big texts thus never add up under the memory cap.
struct Case {
    const char *name;
    std::function<std::string()> world; // after the header line
    Tool tool;
    const char *expected;               // in the JSON line (Info) or a diagnostic (Prepare)
};

// summarize() takes a path, so the text goes through a file, named after the process id to keep
// parallel test processes apart. The unnamed stream closes at the end of its statement, before the
// file is read.
std::string infoJson(const std::string &world)
{
    const auto path = std::filesystem::temp_directory_path() / ("vistaro-huge-" + std::to_string(::getpid()) + ".wrl");
    std::ofstream(path, std::ios::binary) << world;
    const std::string json = info::summarize(path.string()).json;
    std::filesystem::remove(path);
    return json;
}

// Gives the messages one per line. A null result gives an empty string, in which no expected text
// is found, so the case fails.
std::string prepareDiagnostics(const std::string &world)
{
    const auto scene = vrml::readString(world, "huge.wrl");
    const auto prepared = render::prepareScene(*scene);
    std::string out;
    if (prepared)
        for (const vrml::Diagnostic &d : prepared->diagnostics) out += d.message + '\n';
    return out;
}

} // namespace

TEST(HugeGeometry, TooBigNodesAreNamedAndNothingIsAllocatedForThem)
{
    // Each of these took 4 to 9 GB, or more than any machine has, before it was refused.
    rlimit cap{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &cap), 0);
    // Just the soft limit is lowered; the hard one stays as getrlimit gave it. The cast is needed
    // because 3 << 30 is 3221225472, too big for a 32-bit int. The cap stays in force after this
    // test.
    cap.rlim_cur = rlim_t(3) << 30;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);

    const auto grid = [] { return std::string("ElevationGrid { xDimension 100000 zDimension 100000 height [0 1 2] }"); };
    const auto extrusion = [] {
        return "Shape { geometry Extrusion {\n crossSection [" +
               repeat(2000, [](std::size_t i) { return std::to_string(i % 7) + " " + std::to_string(i % 5); }) +
               "] spine [" + repeat(100000, [](std::size_t i) { return "0 " + std::to_string(i) + " 0"; }) + "] } }";
    };
    const std::vector<Case> cases = {
        {"83-byte ElevationGrid", [&] { return "Shape { geometry " + grid() + " }"; }, Tool::Info,
         "ElevationGrid: 3 heights for 100000 x 100000 points; not drawn"},
        {"83-byte ElevationGrid", [&] { return "Shape { geometry " + grid() + " }"; }, Tool::Prepare,
         "ElevationGrid: 3 heights for 100000 x 100000 points; not drawn"},
        {"Extrusion of 100000 spine x 2000 cross-section points", extrusion, Tool::Info,
         "Extrusion at line 2: building it takes 67.8 GB, more than the 2048 MB left"},
        {"Extrusion of 100000 spine x 2000 cross-section points", extrusion, Tool::Prepare,
         "Extrusion at line 2: building it takes 67.8 GB"},
        {"Text of 200000 strings",
         [] {
             return "Shape { geometry Text { string [\n" +
                    repeat(200000, [](std::size_t i) { return "\"line " + std::to_string(i) + "\""; }) + "] } }";
         },
         Tool::Prepare, "Text at line 2: building it takes at least 5583 MB"},
        {"Text of one 2000000-character string",
         [] { return "Shape { geometry Text { string \"" + std::string(2000000, 'x') + "\" } }"; }, Tool::Prepare,
         "Text at line 2: building it takes at least 5859 MB"},
        {"200000 Spheres in vistaro-info",
         [] {
             // These are accepted, not refused: the warnings stay empty, and 192000000 triangles
             // over 200000 spheres are 960 each.
             return repeat(200000, [](std::size_t i) {
                 return "Transform { translation " + std::to_string(i) + " 0 0 children Shape { geometry Sphere {} } }";
             });
         },
         Tool::Info, "\"warnings\":[],\"nodes\":{\"Shape\":200000,\"Sphere\":200000,\"Transform\":200000},"
                     "\"shapes\":200000,\"triangles\":192000000"},
    };
    for (const Case &c : cases) {
        const std::string world = "#VRML V2.0 utf8\n" + c.world();
        const std::string out = c.tool == Tool::Info ? infoJson(world) : prepareDiagnostics(world);
        // EXPECT lets the remaining cases run after a failure. The output is cut to 2000
        // characters, as a tool's text may be very long.
        EXPECT_NE(out.find(c.expected), std::string::npos)
            << c.name << (c.tool == Tool::Info ? " (vistaro-info)" : " (scene preparation)") << ":\n"
            << out.substr(0, 2000);
    }
}
