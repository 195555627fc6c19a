#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// Tokens of the classic encodings: blanks, comments, names, numbers, strings, and where they are.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace vistaro::vrml::read {

// ---------------------------------------------------------------------------
// Characters (ISO/IEC 14772-1 annex A.2)

enum : unsigned char { kWs = 1, kIdFirst = 2, kIdRest = 4 };

constexpr std::array<unsigned char, 256> makeClasses()
{
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 256; ++c) {
        unsigned char v = 0;
        if (c <= 0x20 || c == ',') v = kWs;
        else {
            bool rest = !(c == '"' || c == '#' || c == '\'' || c == ',' || c == '.' || c == '[' || c == '\\' ||
                          c == ']' || c == '{' || c == '}' || c == 0x7f);
            bool first = rest && !(c >= '0' && c <= '9') && c != '+' && c != '-';
            v = (rest ? kIdRest : 0) | (first ? kIdFirst : 0);
        }
        t[c] = v;
    }
    return t;
}
constexpr std::array<unsigned char, 256> kClass = makeClasses();

inline bool isWs(char c) { return kClass[static_cast<unsigned char>(c)] & kWs; }
inline bool isIdFirst(char c) { return kClass[static_cast<unsigned char>(c)] & kIdFirst; }
inline bool isIdRest(char c) { return kClass[static_cast<unsigned char>(c)] & kIdRest; }
inline bool isDigit(char c) { return static_cast<unsigned>(c - '0') < 10u; }

constexpr std::uint64_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr float kPow10f[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

// The number written by 8 bytes of ASCII digits, the first in the lowest byte; zero bytes
// in front (the low end) read as leading zeros.
inline std::uint64_t digitsValue(std::uint64_t v)
{
    v = (v & 0x0F0F0F0F0F0F0F0Full) * 2561 >> 8;
    v = (v & 0x00FF00FF00FF00FFull) * 6553601 >> 16;
    return (v & 0x0000FFFF0000FFFFull) * 42949672960001ull >> 32;
}

// Leading decimal digits of the 8 bytes at q (all readable), at most 7 of them: returns
// their count (8 means "8 or more", value unset) and sets value. Little-endian SWAR.
inline int eightDigits(const char *q, std::uint64_t &value)
{
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
    const std::uint64_t notDigit = ((v & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                                   (((v & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull);
    if (!notDigit) return 8;
    const int n = __builtin_ctzll(notDigit) >> 3;
    if (n == 0) {
        value = 0;
        return 0;
    }
    value = digitsValue(v << 8 * (8 - n));
    return n;
}

struct ParseError {
    const char *at;
    std::string message;
};

class Lexer {
public:
    explicit Lexer(std::string_view text)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), lcPos_(begin_), lcStart_(begin_)
    {
    }


    // Line and column of `at`, counted on from the last position asked for (they come in
    // text order), so that a world on one long line is not rescanned for each node.
    void position(const char *at, std::uint32_t &line, std::uint32_t &column);

protected:
    ~Lexer() = default;
    // Where the lexer's own warnings go (an integer beyond 32 bits).
    virtual void warn(const char *at, std::string message) = 0;

    const char *begin_, *p_, *end_;

    [[noreturn, gnu::cold, gnu::noinline]] void fail(const char *at, std::string message);

    inline void skip()
    {
        while (p_ < end_ && isWs(*p_)) ++p_;
        if (p_ < end_ && *p_ == '#') skipComments();
    }

    [[gnu::noinline]] void skipComments();

    std::string_view ident()
    {
        skip();
        if (p_ >= end_ || !isIdFirst(*p_)) return {};
        const char *s = p_++;
        while (p_ < end_ && isIdRest(*p_)) ++p_;
        return {s, static_cast<std::size_t>(p_ - s)};
    }

    // Text of the token at p_ for messages.
    std::string describe();

    std::string_view expectIdent(const std::string &what)
    {
        std::string_view id = ident();
        if (id.empty()) fail(p_, "expected " + what + ", found " + describe());
        return id;
    }

    void expect(char c)
    {
        skip();
        if (p_ >= end_ || *p_ != c) fail(p_, std::string("expected '") + c + "', found " + describe());
        ++p_;
    }

    // In a list or body `close` ends: whether it ends here (then p_ is past it); the end of
    // the text fails with "expected 'close'<closes()>, found end of file".
    template <class Closes> bool closed(char close, Closes closes)
    {
        skip();
        if (p_ >= end_) fail(p_, std::string("expected '") + close + "'" + closes() + ", found end of file");
        if (*p_ != close) return false;
        ++p_;
        return true;
    }

    bool accept(char c)
    {
        skip();
        if (p_ < end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool peekIdent(std::string_view word)
    {
        skip();
        const char *save = p_;
        std::string_view id = ident();
        if (id == word) return true;
        p_ = save;
        return false;
    }

    // Skips one token, or a whole bracketed group.
    void skipToken();
    // At '[' or '{': skips to after the matching close, strings and comments aware.
    void skipGroup();

    // -- numbers -----------------------------------------------------------------

    // Exactly rounded: up to 7 significant digits and 10 decimals take one IEEE
    // division; everything else (exponents, long mantissas, errors) goes to readFloat.
    inline float floatValue()
    {
        skip();
        const char *q = p_;
        const char *const e = end_;
        bool neg = q < e && *q == '-';
        q += neg;
        std::uint64_t m = 0;
        int digits, frac = 0, n;
        if (e - q >= 16 && (n = eightDigits(q, m)) < 8) {
            q += n;
            digits = n;
            if (*q == '.') {
                std::uint64_t f;
                if ((frac = eightDigits(++q, f)) == 8) return readFloat();
                q += frac;
                m = m * kPow10u[frac] + f;
                digits += frac;
            }
        } else {
            const char *d0 = q;
            while (q < e && isDigit(*q)) m = m * 10 + static_cast<unsigned>(*q++ - '0');
            digits = static_cast<int>(q - d0);
            if (q < e && *q == '.') {
                const char *f = ++q;
                while (q < e && isDigit(*q)) m = m * 10 + static_cast<unsigned>(*q++ - '0');
                frac = static_cast<int>(q - f);
                digits += frac;
            }
        }
        if (digits == 0 || digits > 19 || m >= (1u << 24) || frac > 10 || (q < e && (isIdRest(*q) || *q == '.')))
            return readFloat();
        p_ = q;
        float f = static_cast<float>(m);
        if (frac) f /= kPow10f[frac];
        return neg ? -f : f;
    }

    [[gnu::noinline]] float readFloat();
    double readDouble();

    // SFInt32: decimal or 0x hexadecimal; values beyond 32 bits wrap like a C cast.
    inline std::int64_t intValueRaw()
    {
        skip();
        const char *s = p_;
        const char *q = p_;
        bool neg = false;
        if (q < end_ && (*q == '-' || *q == '+')) neg = *q++ == '-';
        std::uint64_t v = 0;
        const char *d = q;
        if (q + 1 < end_ && *q == '0' && (q[1] == 'x' || q[1] == 'X')) {
            q += 2;
            d = q;
            for (; q < end_; ++q) {
                char c = *q;
                unsigned h;
                if (isDigit(c)) h = static_cast<unsigned>(c - '0');
                else if (c >= 'a' && c <= 'f') h = static_cast<unsigned>(c - 'a' + 10);
                else if (c >= 'A' && c <= 'F') h = static_cast<unsigned>(c - 'A' + 10);
                else break;
                if (v < (1ull << 40)) v = v * 16 + h;
            }
        } else {
            while (q < end_ && isDigit(*q)) {
                if (v < (1ull << 40)) v = v * 10 + static_cast<unsigned>(*q - '0');
                ++q;
            }
        }
        if (q == d) fail(s, "expected an integer, found " + describe());
        if (q < end_ && (isIdRest(*q) || *q == '.')) {
            if (*q == '.' || *q == 'e' || *q == 'E') fail(s, "expected an integer, found a fractional number");
            fail(s, "malformed integer");
        }
        p_ = q;
        std::int64_t r = static_cast<std::int64_t>(v);
        return neg ? -r : r;
    }

    inline std::int32_t intValue()
    {
        skip();
        // Fast path: up to 9 decimal digits followed by a separator.
        const char *q = p_;
        const char *const e = end_;
        bool neg = false;
        if (q < e && *q == '-') neg = *q++ == '-';
        if (e - q >= 8) {
            std::uint64_t v;
            int n = eightDigits(q, v);
            if (n > 0 && n < 8 && !(isIdRest(q[n]) || q[n] == '.')) {
                p_ = q + n;
                return neg ? -static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v);
            }
        }
        if (q < e && isDigit(*q) && !(*q == '0' && q + 1 < e && (q[1] | 32) == 'x')) {
            const char *d0 = q;
            std::uint32_t v = 0;
            while (q < e && isDigit(*q) && q - d0 < 9) v = v * 10 + static_cast<unsigned>(*q++ - '0');
            if (q >= e || !(isIdRest(*q) || *q == '.')) {
                p_ = q;
                return neg ? -static_cast<std::int32_t>(v) : static_cast<std::int32_t>(v);
            }
        }
        return intSlow();
    }

    [[gnu::noinline]] std::int32_t intSlow();

    bool boolValue()
    {
        const char *at = (skip(), p_);
        std::string_view id = ident();
        if (id == "TRUE") return true;
        if (id == "FALSE") return false;
        p_ = at;
        fail(at, "expected TRUE or FALSE, found " + describe());
    }

    void parseStringRaw(std::string &out)
    {
        skip();
        if (p_ >= end_ || *p_ != '"') fail(p_, "expected a string, found " + describe());
        const char *start = p_++;
        out.clear();
        const char *run = p_;
        while (p_ < end_) {
            char c = *p_;
            if (c == '"') {
                out.append(run, p_);
                ++p_;
                return;
            }
            if (c == '\\' && p_ + 1 < end_) {
                out.append(run, p_);
                out += p_[1];
                p_ += 2;
                run = p_;
                continue;
            }
            ++p_;
        }
        p_ = start;
        fail(start, "unterminated string");
    }

private:
    const char *lcPos_, *lcStart_;
    std::uint32_t lcLine_ = 1, lcColumn_ = 1;
};

} // namespace vistaro::vrml::read
