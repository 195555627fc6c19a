#include "SceneText.h"

#include <gtest/gtest.h>

TEST(RemoveFileScheme, RemovesEachOccurrenceInOnePass)
{
    const struct
    {
        const char *in, *out;
    } cases[] = {
        {"file:///home/a.wrl", "/home/a.wrl"},
        {"fifile://le://x", "file://x"}, // joined text is not searched again
        {"file://file://a", "a"},
        {"FILE://a", "FILE://a"},
        {"File://a", "File://a"},
        {"a file://b file://", "a b "},
        {"file:/a", "file:/a"},
        {"file://", ""},
        {"", ""},
        {"no scheme", "no scheme"},
        {"ffile://ile://", "file://"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RemoveFileScheme(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}
