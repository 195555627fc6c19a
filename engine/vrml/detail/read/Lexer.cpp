/*
 * Does the lexer's less frequent work: turning a text pointer into line and column, skipping
 * comments and whole groups, and reading the numbers that the inline fast paths hand over. Reading
 * moves one shared cursor, p_, towards end_, and malformed input leaves as a ParseError thrown by
 * fail. The line and column count keeps a cursor of its own, so asking for a position never
 * disturbs reading.
 */
#include "vrml/detail/read/Lexer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace vistaro::vrml::read {

void Lexer::position(const char *at, std::uint32_t &line, std::uint32_t &column)
{
    if (at > end_) at = end_;
    if (at < lcPos_) {
        // Only the current line's start is remembered: a step back within it recounts the column,
        // a step further back recounts from the top.
        if (at < lcStart_) {
            lcStart_ = begin_;
            lcLine_ = 1;
        }
        lcPos_ = lcStart_;
        lcColumn_ = 1;
    }
    // memchr jumps over long lines (numbers arrays often stand on one) in wide steps.
    const char *lastBreak = nullptr;
    for (const char *q = lcPos_; q < at; ++q) {
        q = static_cast<const char *>(std::memchr(q, '\n', static_cast<std::size_t>(at - q)));
        if (!q) break;
        lastBreak = q;
        ++lcLine_;
    }
    if (lastBreak) {
        lcStart_ = lastBreak + 1;
        lcPos_ = lcStart_;
        lcColumn_ = 1;
    }
    // Columns count characters, not UTF-8 continuation bytes.
    for (const char *q = lcPos_; q < at; ++q)
        if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++lcColumn_;
    lcPos_ = at;
    line = lcLine_;
    column = lcColumn_;
}

void Lexer::fail(const char *at, std::string message)
{
    throw ParseError{at, std::move(message)};
}

void Lexer::skipComments()
{
    // Loops because another comment may follow; one without a line break runs to the end of the
    // text.
    while (p_ < end_ && *p_ == '#') {
        const void *nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
        p_ = nl ? static_cast<const char *>(nl) + 1 : end_;
        while (p_ < end_ && isWs(*p_)) ++p_;
    }
}

std::string Lexer::describe()
{
    // Moves p_ past blanks and comments, so the message names the next real token.
    skip();
    if (p_ >= end_) return "end of file";
    const char *q = p_;
    if (isIdRest(*q)) {
        while (q < end_ && isIdRest(*q) && q - p_ < 40) ++q;
    } else {
        ++q;
    }
    return "'" + std::string(p_, q) + "'";
}

void Lexer::skipToken()
{
    skip();
    if (p_ >= end_) return;
    char c = *p_;
    if (c == '[' || c == '{') {
        skipGroup();
    } else if (c == '"') {
        std::string dummy;
        try {
            parseStringRaw(dummy);
        } catch (const ParseError &) {
            // parseStringRaw put p_ back on the opening quote; without this jump a caller's loop
            // would never advance.
            p_ = end_;
        }
    } else if (isIdRest(c)) {
        while (p_ < end_ && isIdRest(*p_)) ++p_;
    } else {
        ++p_;
    }
}

void Lexer::skipGroup()
{
    // Nesting is counted here, not recursed into: "[ 1 { 2 } ]" goes 1, 2, 1, 0. Brackets inside
    // strings don't count, as skipToken takes strings whole.
    int depth = 0;
    while (p_ < end_) {
        skip();
        if (p_ >= end_) break;
        char c = *p_;
        if (c == '[' || c == '{') {
            ++depth;
            ++p_;
        } else if (c == ']' || c == '}') {
            ++p_;
            if (--depth <= 0) return;
        } else {
            skipToken();
        }
    }
}

float Lexer::readFloat()
{
    if (p_ >= end_) fail(p_, "expected a number, found end of file");
    const char *s = p_;
    const char *q = p_;
    const char *const e = end_;
    bool neg = false;
    if (q < e && (*q == '-' || *q == '+')) neg = *q++ == '-';
    std::uint64_t m = 0;
    const char *d0 = q;
    while (q < e && isDigit(*q)) m = m * 10 + static_cast<unsigned>(*q++ - '0');
    int digits = static_cast<int>(q - d0);
    int exp = 0;
    if (q < e && *q == '.') {
        const char *f = ++q;
        while (q < e && isDigit(*q)) m = m * 10 + static_cast<unsigned>(*q++ - '0');
        exp = -static_cast<int>(q - f);
        // exp is minus the decimals, so this adds them: "12.34" gives m 1234, exp -2, digits 4.
        digits -= exp;
    }
    if (digits == 0) fail(s, "expected a number, found " + describe());
    if (q < e && (*q | 32) == 'e') {
        const char *x = q + 1;
        bool eneg = false;
        if (x < e && (*x == '-' || *x == '+')) eneg = *x++ == '-';
        if (x >= e || !isDigit(*x)) fail(s, "malformed number exponent");
        int ev = 0;
        while (x < e && isDigit(*x)) {
            // Stops growing before int can overflow; the remaining digits are still consumed.
            if (ev < 100000) ev = ev * 10 + (*x - '0');
            ++x;
        }
        exp += eneg ? -ev : ev;
        q = x;
    }
    if (q < e && (isIdRest(*q) || *q == '.')) fail(s, "malformed number " + std::string(s, q + 1));
    p_ = q;
    // Up to 19 digits m cannot have wrapped, and below 2^24 it is exact in a float, as are the
    // powers to 1e10, so one operation rounds once. "1.25e3" becomes 125 * 10.
    if (digits <= 19 && m < (1u << 24) && exp >= -10 && exp <= 10) {
        float f = static_cast<float>(m);
        f = exp < 0 ? f / kPow10f[-exp] : f * kPow10f[exp];
        return neg ? -f : f;
    }
    float f = 0;
    // from_chars accepts a leading minus but not a plus.
    auto r = std::from_chars(*s == '+' ? s + 1 : s, q, f);
    if (r.ec == std::errc::result_out_of_range) {
        f = exp > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
        if (neg) f = -f;
    }
    return f;
}

double Lexer::readDouble()
{
    // readFloat doesn't skip blanks itself, and s must mark the number's first character for the
    // second conversion.
    skip();
    const char *s = p_;
    readFloat(); // validates and finds the end
    double d = 0;
    const char *from = (*s == '+') ? s + 1 : s;
    auto r = std::from_chars(from, p_, d);
    if (r.ec == std::errc::result_out_of_range) d = 0;
    return d;
}

std::int32_t Lexer::intSlow()
{
    std::int64_t v = intValueRaw();
    // Up to 0xFFFFFFFF passes silently and becomes -1; 4294967296 warns and wraps to 0.
    if (v > std::numeric_limits<std::uint32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
        warn(p_, "integer out of 32-bit range");
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

} // namespace vistaro::vrml::read
