// A load can be stopped from outside: before it starts, or while it reads a part.
#include "TestWorld.h"

#include <atomic>
#include <vector>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

// Serves tiny worlds and cancels the load on the first request, like a user who opens
// another world while this one's Inlines come in.
struct CancellingFetcher : Fetcher {
    std::atomic<bool> &cancel;
    std::vector<std::string> asked;
    explicit CancellingFetcher(std::atomic<bool> &c) : cancel(c) {}
    bool fetch(const std::string &url, std::string &data, std::string &) override
    {
        asked.push_back(url);
        cancel = true;
        data = "#VRML V2.0 utf8\nShape { geometry Box {} }\n";
        return true;
    }
};

TEST(LoadCancel, ACancelledLoadFailsAndReadsNoFurther)
{
    std::atomic<bool> cancel{false};
    CancellingFetcher fetcher(cancel);
    ReadOptions options;
    options.cancel = &cancel;
    options.fetcher = &fetcher;
    std::string text = "#VRML V2.0 utf8\nInline { url \"http://example.org/a.wrl\" }\n"
                       "Inline { url \"http://example.org/b.wrl\" }\nEXTERNPROTO E [] \"http://example.org/c.wrl#E\"\n";
    for (int i = 0; i < 100000; ++i) text += "Transform { children Shape { geometry Box {} } }\n";
    auto scene = readString(text, "w.wrl", options);
    EXPECT_FALSE(scene->ok);
    EXPECT_TRUE(hasMessage(*scene, "cancelled")) << allMessages(*scene);
    EXPECT_EQ(fetcher.asked, std::vector<std::string>{"http://example.org/a.wrl"});
    EXPECT_TRUE(scene->roots.empty());

    // Set before the load starts: nothing is read, a local file included.
    TempDir dir;
    auto early = readFile(dir.write("w.wrl", "#VRML V2.0 utf8\nShape {}\n"), options);
    EXPECT_FALSE(early->ok);
    EXPECT_TRUE(hasMessage(*early, "cancelled")) << allMessages(*early);
}

} // namespace
