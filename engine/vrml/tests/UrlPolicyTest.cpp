// Which references a world may follow: network worlds only to network URLs.
#include "vrml/Url.h"

#include <gtest/gtest.h>

using namespace vistaro::vrml;

namespace {

struct FollowCase {
    const char *base;
    const char *url;
    bool allowed;
};

class Follow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(Follow, Decides)
{
    const FollowCase &c = GetParam();
    EXPECT_EQ(mayFollow(c.base, c.url), c.allowed) << c.base << " -> " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Follow,
    ::testing::Values(
        // A network world: network URLs, absolute or relative, and nothing else.
        FollowCase{"http://x.org/d/a.wrl", "http://y.org/b.wrl", true},
        FollowCase{"http://x.org/d/a.wrl", "https://y.org/b.wrl", true},
        FollowCase{"https://x.org/d/a.wrl", "HTTP://y.org/b.wrl", true},
        FollowCase{"http://x.org/d/a.wrl", "tex/b.png", true},
        FollowCase{"http://x.org/d/a.wrl", "../../../../etc/passwd", true}, // stays on x.org
        FollowCase{"http://x.org/d/a.wrl", "/etc/passwd", true},            // http://x.org/etc/passwd
        FollowCase{"http://x.org/d/a.wrl", "//y.org/b.wrl", true},
        FollowCase{"http://x.org/d/a.wrl", "lib.wrl#Ball", true},
        FollowCase{"http://x.org/d/a.wrl", "file:///home/u/private.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "FILE:///home/u/private.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "file://localhost/home/u/private.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "file://otherhost/share/private.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "file:/home/u/private.wrl", false},
        FollowCase{"HTTPS://x.org/d/a.wrl", "  file:///home/u/private.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "data:model/vrml,Shape{}", false},
        FollowCase{"http://x.org/d/a.wrl", "ftp://x.org/b.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "qrc:/b.wrl", false},
        FollowCase{"http://x.org/d/a.wrl", "C:/worlds/b.wrl", true}, // a drive letter is a relative path here
        // Inline script code reads nothing.
        FollowCase{"http://x.org/d/a.wrl", "javascript: function f() {}", true},
        FollowCase{"http://x.org/d/a.wrl", "  vrmlscript: function f() {}", true},
        FollowCase{"http://x.org/d/a.wrl", "ECMAScript: function f() {}", true},
        // A local world (plain path, file:, none) may refer to both.
        FollowCase{"/home/u/a.wrl", "b.wrl", true},
        FollowCase{"/home/u/a.wrl", "file:///home/u/private.wrl", true},
        FollowCase{"/home/u/a.wrl", "http://x.org/b.wrl", true},
        FollowCase{"file:///home/u/a.wrl", "/etc/hosts", true},
        FollowCase{"FILE://localhost/home/u/a.wrl", "https://x.org/b.wrl", true},
        FollowCase{"", "file:///home/u/private.wrl", true},
        FollowCase{"a.wrl", "data:model/vrml,Shape{}", true}));

TEST(UrlPolicy, RefusalNamesTheUrl)
{
    EXPECT_NE(refusedReference("file:///home/u/private.wrl").find("file:///home/u/private.wrl"), std::string::npos);
}

} // namespace
