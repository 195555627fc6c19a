#include "ProfileFile.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

struct Case
{
    const char *text;
    std::int32_t expected;
};

constexpr std::int32_t kFallback = 12345;

// Every rule of the grammar, with the fallback standing for "rejected".
const Case kCases[] = {
    {"0x320", 800}, {"$320", 800}, {"0X320", 800}, {"x320", 800}, {"X320", 800},
    {"$aBcD", 0xABCD}, {"abc", kFallback}, {"12abc", kFallback}, {"", kFallback},
    {"2147483647", INT_MAX}, {"2147483648", kFallback}, {"-2147483648", INT_MIN},
    {"-2147483649", kFallback}, {"99999999999999999999", kFallback}, {"-20", -20},
    {"  7", 7}, {"\t7", 7}, {"7 ", kFallback}, {"+5", 5}, {"-0", 0}, {"007", 7},
    {"$FFFFFFFF", -1}, {"$80000000", INT_MIN}, {"-$80000000", INT_MIN}, {"-$FFFFFFFF", 1},
    {"-$10", -16}, {"+0x10", 16}, {"0x", kFallback}, {"$", kFallback}, {"-", kFallback},
    {"+", kFallback}, {"   ", kFallback}, {"$123456789", kFallback}, {"$000000001", 1},
    {"$0000000000", 0}, {"0", 0}, {"$1g", kFallback}, {"- 5", kFallback}, {"+-5", kFallback},
    {"--5", kFallback}, {"$-5", kFallback}, {"0x 1", kFallback}, {"1 2", kFallback},
    {"0$1", kFallback}, {"00x1", kFallback}, {"1.5", kFallback},
};

TEST(ReadProfileInt, FollowsTheGrammar)
{
    for (const Case &c : kCases)
        EXPECT_EQ(ReadProfileInt(c.text, kFallback), c.expected) << '"' << c.text << '"';
}

TEST(ReadProfileInt, WrittenIntegersReadBack)
{
    for (const std::int32_t v : {0, 7, -20, 800, INT_MAX, INT_MIN}) {
        const std::string text = ProfileIntText(v);
        EXPECT_EQ(ReadProfileInt(text, kFallback), v) << text;
    }
    EXPECT_EQ(ProfileIntText(-2147483647 - 1), "-2147483648");
    EXPECT_EQ(ProfileIntText(-5), "-5");
}

} // namespace
