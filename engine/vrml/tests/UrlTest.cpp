// URL resolution (RFC 3986 §5) and local paths.
#include "vrml/Url.h"

#include <gtest/gtest.h>

using namespace vistaro::vrml;

namespace {

struct ResolveCase {
    const char *base;
    const char *ref;
    const char *expected;
};

class Resolve : public ::testing::TestWithParam<ResolveCase> {};

TEST_P(Resolve, Joins)
{
    const ResolveCase &c = GetParam();
    EXPECT_EQ(resolveUrl(c.base, c.ref), c.expected) << c.base << " + " << c.ref;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Resolve,
    ::testing::Values(ResolveCase{"/home/u/worlds/a.wrl", "tex/b.png", "/home/u/worlds/tex/b.png"},
                      ResolveCase{"/home/u/worlds/a.wrl", "../b.wrl", "/home/u/b.wrl"},
                      ResolveCase{"/home/u/worlds/a.wrl", "./x/../y.wrl", "/home/u/worlds/y.wrl"},
                      ResolveCase{"/home/u/worlds/a.wrl", "/abs/c.wrl", "/abs/c.wrl"},
                      ResolveCase{"worlds/a.wrl", "b.wrl", "worlds/b.wrl"},
                      ResolveCase{"a.wrl", "b.wrl", "b.wrl"},
                      ResolveCase{"a.wrl", "../b.wrl", "../b.wrl"},
                      ResolveCase{"/w/a.wrl", "lib.wrl#Ball", "/w/lib.wrl#Ball"},
                      ResolveCase{"/w/a.wrl", "#Ball", "/w/a.wrl#Ball"},
                      ResolveCase{"/w/a.wrl", "http://x.org/y.wrl", "http://x.org/y.wrl"},
                      ResolveCase{"http://x.org/d/e/a.wrl", "../f.wrl", "http://x.org/d/f.wrl"},
                      ResolveCase{"http://x.org/d/a.wrl", "/g.wrl", "http://x.org/g.wrl"},
                      ResolveCase{"http://x.org/d/a.wrl", "//y.org/h.wrl", "http://y.org/h.wrl"},
                      ResolveCase{"http://x.org", "a.wrl", "http://x.org/a.wrl"},
                      ResolveCase{"http://x.org/d/a.wrl?q=1", "b.wrl?r=2", "http://x.org/d/b.wrl?r=2"},
                      ResolveCase{"file:///home/u/a.wrl", "b%20c.wrl", "file:///home/u/b%20c.wrl"},
                      ResolveCase{"/w/a.wrl", "urn:web3d:media:textures/x.png", "urn:web3d:media:textures/x.png"},
                      ResolveCase{"C:/w/a.wrl", "b.wrl", "C:/w/b.wrl"}));

TEST(Url, LocalPaths)
{
    std::string p;
    EXPECT_TRUE(localPath("/a/b.wrl", p));
    EXPECT_EQ(p, "/a/b.wrl");
    EXPECT_TRUE(localPath("file:///home/u/my%20world.wrl#View1", p));
    EXPECT_EQ(p, "/home/u/my world.wrl");
    EXPECT_TRUE(localPath("FILE://localhost/x.wrl", p));
    EXPECT_EQ(p, "/x.wrl");
    EXPECT_TRUE(localPath("rel/with%41.wrl", p));
    EXPECT_EQ(p, "rel/with%41.wrl") << "plain paths are not URL-decoded";
    EXPECT_FALSE(localPath("http://x.org/a.wrl", p));
    EXPECT_FALSE(localPath("file://otherhost/a.wrl", p));
}

TEST(Url, PercentDecodingAndFragments)
{
    EXPECT_EQ(percentDecode("a%20b%2Fc%zz%4"), "a b/c%zz%4");
    std::string_view frag;
    EXPECT_EQ(stripFragment("x.wrl#Name", &frag), "x.wrl");
    EXPECT_EQ(frag, "Name");
    EXPECT_EQ(stripFragment("x.wrl", &frag), "x.wrl");
    EXPECT_TRUE(frag.empty());
}

TEST(Url, ReadUrlWithoutFetcherExplains)
{
    std::string data, error;
    EXPECT_FALSE(readUrl("https://example.com/a.wrl", nullptr, data, error));
    EXPECT_NE(error.find("no network access"), std::string::npos);
}

} // namespace

TEST(Url, AnchorTargetsAndWorldNames)
{
    struct Case {
        std::vector<std::string> parameter;
        std::string target;
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"target=_blank"}, "_blank"},
        {{"description=x", " TARGET=frame2 "}, "frame2"},
        {{"target=_self"}, ""},
        {{"target=_top"}, ""},
        {{"targetless"}, ""},
    };
    for (const Case &c : cases) EXPECT_EQ(anchorTarget(c.parameter), c.target) << c.target;
    for (const char *w : {"a.wrl", "http://h/b.X3D#vp", "c.x3dv.gz?x=1", "d.wrz", "e.x3dvz"}) EXPECT_TRUE(looksLikeWorld(w)) << w;
    for (const char *d : {"page.html", "http://h/", "img.png", "x.wrl.html"}) EXPECT_FALSE(looksLikeWorld(d)) << d;
}
