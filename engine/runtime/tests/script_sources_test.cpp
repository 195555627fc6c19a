// Script files and createVrmlFromURL sources that never end or never answer: refused
// with their reason, and the world runs on.
#include "World.h"

#include <sys/stat.h>

#include <filesystem>

using namespace vistaro;
using namespace vistaro::runtime::test;

namespace {

// Each URL is used twice in one world, as the file of a Script and as an argument of
// createVrmlFromURL, and both uses must put the same reason on the console. The table pairs the
// URL with that reason; relative names resolve against the folder the test creates.
struct Case {
    const char *url;
    const char *message;
};

const Case kCases[] = {
    {"/dev/zero", "not a regular file"},
    {"/dev/urandom", "not a regular file"},
    {"pipe.js", "not a regular file"},
    {"folder.js", "it is a folder"},
};

class ScriptSources : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptSources, AreRefusedWithTheirReason)
{
    const std::filesystem::path dir = std::filesystem::path(testing::TempDir()) / "vistaro-script-sources";
    // Clears what an aborted run may have left: mkfifo() fails if the pipe already exists. The
    // pipe never gets a writer, so a plain blocking open for reading would hang.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "folder.js");
    ASSERT_EQ(mkfifo((dir / "pipe.js").c_str(), 0600), 0);
    const std::string url = GetParam().url;
    World w("DEF File Script { url \"" + url + "\" }\n"
            "DEF G Group {}\n"
            "DEF Maker Script { field SFNode g USE G url \"javascript: function initialize() {"
            " Browser.createVrmlFromURL(new MFString('" + url + "'), g, 'addChildren'); print('running'); }\" }\n",
            (dir / "world.wrl").string());
    w.rt->simulate(1, 0.05, 0.025); // createVrmlFromURL answers on a later frame
    const std::string all = w.console.all();
    // Printed after the createVrmlFromURL call, so it shows that the call returned and the script
    // went on.
    EXPECT_NE(all.find("running"), std::string::npos) << all;
    std::size_t reasons = 0;
    for (std::size_t at = all.find(GetParam().message); at != std::string::npos; at = all.find(GetParam().message, at + 1))
        ++reasons;
    EXPECT_EQ(reasons, 2u) << "the script file and createVrmlFromURL each say why:\n" << all;
    EXPECT_TRUE(w.rt->scriptDisabled(*w.def("File")));
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(All, ScriptSources, ::testing::ValuesIn(kCases));

} // namespace
