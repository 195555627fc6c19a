#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// Number arrays a block of text at a time: SIMD byte classes, the block scanner, token counts.
#include "vrml/detail/read/Lexer.h"
#include "vrml/Types.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstddef>
#include <type_traits>
#include <utility>

namespace vistaro::vrml::read {

// -- number arrays, a block at a time ------------------------------------------------
// Big arrays are classified 64 bytes at a time (separators, digits, '-', '.'), so where
// every number starts and ends is known up front and the numbers of a block convert
// independently of each other instead of in one chain of byte loops. Blocks overlap:
// numbers are taken from the first kBlockStep bytes of a block only, so a short number
// and the separator after it lie inside the block. Anything but the common forms stops
// the block reader; the per-value parser then takes over with the same results.

constexpr std::ptrdiff_t kBlock = 64, kBlockStep = 48;
constexpr std::uint64_t kTop = 1ull << 63;

inline std::uint64_t loadWord(const char *q)
{
    std::uint64_t v;
    std::memcpy(&v, q, 8);
    if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// kTopBytes[n]: the n most significant bytes of a word (the last n of 8 bytes of text).
constexpr std::array<std::uint64_t, 9> kTopBytes = [] {
    std::array<std::uint64_t, 9> t{};
    for (int n = 1; n <= 8; ++n) t[n] = ~0ull << 8 * (8 - n);
    return t;
}();

// Bit i: byte b[i] is a separator (whitespace, ','), a decimal digit, '-', '.'.
struct ByteMasks {
    std::uint64_t separator, digit, minus, point;
};

#if defined(__SSE2__)
inline std::uint64_t bits(__m128i bytes, int i)
{
    return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(bytes))) << (16 * i);
}
inline ByteMasks classifyBlock(const char *b)
{
    const __m128i space = _mm_set1_epi8(0x20), comma = _mm_set1_epi8(','), zero = _mm_set1_epi8('0'),
                  nine = _mm_set1_epi8(9), minus = _mm_set1_epi8('-'), point = _mm_set1_epi8('.');
    ByteMasks m{0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
        const __m128i d = _mm_sub_epi8(c, zero);
        m.separator |= bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(c, space), c), _mm_cmpeq_epi8(c, comma)), i);
        m.digit |= bits(_mm_cmpeq_epi8(_mm_min_epu8(d, nine), d), i);
        m.minus |= bits(_mm_cmpeq_epi8(c, minus), i);
        m.point |= bits(_mm_cmpeq_epi8(c, point), i);
    }
    return m;
}
#else
// The same from 8-byte words; the 7-bit additions cannot carry into the next byte.
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kOnes = 0x0101010101010101ull;
inline std::uint64_t bytesBelow(std::uint64_t v, unsigned c)
{
    return ~(((v & kLow7) + kOnes * (0x80 - c)) | v) & (kOnes << 7);
}
inline std::uint64_t bytesEqual(std::uint64_t v, unsigned char c) { return bytesBelow(v ^ (kOnes * c), 1); }
inline std::uint64_t bits(std::uint64_t highBits, int i) { return (highBits >> 7) * 0x0102040810204080ull >> 56 << (8 * i); }
inline ByteMasks classifyBlock(const char *b)
{
    ByteMasks m{0, 0, 0, 0};
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t v = loadWord(b + 8 * i);
        m.separator |= bits(bytesBelow(v, 0x21) | bytesEqual(v, ','), i);
        m.digit |= bits(bytesBelow(v ^ (kOnes * '0'), 10), i);
        m.minus |= bits(bytesEqual(v, '-'), i);
        m.point |= bits(bytesEqual(v, '.'), i);
    }
    return m;
}
#endif

// 10^-k rounded to double.
constexpr double kInvPow10d[] = {1e0, 1e-1, 1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7};

// Walks the numbers of the text from block to block and converts the common forms:
// integers [-]digits with at most 8 digits, floats [-]digits[.digits] with at most 8
// bytes after the sign.
template <class Num> struct NumberScanner {
    const char *b, *const limit; // blocks start below limit
    std::uint64_t starts = 0, ends = 0, points = 0;
    unsigned firstBad = 0; // the first byte that belongs in no number of this kind
    bool done = false;

    // from follows '[', a separator or the end of a number, and has 8 bytes before it.
    NumberScanner(const char *from, const char *blockLimit) : b(from), limit(blockLimit) { classify(true); }

    void classify(bool afterSeparator)
    {
        const ByteMasks m = classifyBlock(b);
        const std::uint64_t allStarts = ~m.separator & (m.separator << 1 | afterSeparator);
        std::uint64_t bad = ~(m.separator | m.digit | (m.minus & allStarts));
        if constexpr (std::is_same_v<Num, float>) bad &= ~m.point;
        // Ends and points before the first start belong to a number of the block before.
        const std::uint64_t from = 0 - (allStarts & (0 - allStarts));
        starts = allStarts & ((1ull << kBlockStep) - 1);
        ends = (m.separator & ~(m.separator << 1 | afterSeparator) & from) | kTop;
        points = (m.point & from) | kTop;
        firstBad = static_cast<unsigned>(__builtin_ctzll((bad & from) | kTop));
    }

    // The number at b[pos] ends at b[end] (a separator).
    bool convert(unsigned pos, unsigned end, std::int32_t &out)
    {
        const unsigned neg = b[pos] == '-';
        const unsigned n = end - pos - neg;
        if (n - 1 >= 8) return false;
        const auto v = static_cast<std::int32_t>(digitsValue(loadWord(b + end - 8) & kTopBytes[n]));
        out = neg ? -v : v;
        return true;
    }

    // Mantissa m and k digits after the point: with a point there are at most 7 digits,
    // so m < 10^7 < 2^24 and k <= 7. m * 10^-k in double is then within 2^-52 (relative)
    // of m / 10^k, and such a quotient is never within 2^-49 of a point halfway between
    // two floats, so rounding the product to float gives the correctly rounded value
    // (that of one float division, for the price of a multiplication). Without a point,
    // m < 10^8 is exact in double and rounds once.
    bool convert(unsigned pos, unsigned end, float &out)
    {
        const unsigned neg = b[pos] == '-';
        const unsigned body = end - pos - neg; // digits and the point
        const unsigned point = static_cast<unsigned>(__builtin_ctzll(points));
        const bool hasPoint = point < end;
        if (hasPoint) {
            points &= points - 1;
            if (static_cast<unsigned>(__builtin_ctzll(points)) < end) return false;
        }
        const unsigned digits = body - hasPoint;
        if (body > 8 || digits == 0) return false;
        const unsigned frac = hasPoint ? end - point - 1 : 0;
        // The last 8 bytes of the number, with the digits before the point moved up over it.
        std::uint64_t text = loadWord(b + end - 8);
        if (hasPoint) text = (text & kTopBytes[frac]) | (text & ~kTopBytes[frac + 1]) << 8;
        const std::uint64_t m = digitsValue(text & kTopBytes[digits]);
        const auto f = static_cast<float>(static_cast<double>(static_cast<std::int32_t>(m)) * kInvPow10d[frac]);
        out = neg ? -f : f;
        return true;
    }

    // Converts up to cap numbers (a multiple of K) into nums; returns how many of them
    // make whole elements, with elementsEnd after the last of those.
    template <int K> std::size_t fill(Num *nums, std::size_t cap, const char *&elementsEnd)
    {
        std::size_t count = 0;
        const char *last = elementsEnd;
        for (;;) {
            for (; starts; starts &= starts - 1) {
                const unsigned pos = static_cast<unsigned>(__builtin_ctzll(starts));
                const unsigned end = static_cast<unsigned>(__builtin_ctzll(ends));
                ends &= ends - 1;
                if (end > firstBad || !convert(pos, end, nums[count])) {
                    done = true;
                    elementsEnd = last;
                    return count - count % K;
                }
                if (++count % K == 0) {
                    last = b + end;
                    if (count == cap) {
                        starts &= starts - 1;
                        elementsEnd = last;
                        return count;
                    }
                }
            }
            const bool afterSeparator = isWs(b[kBlockStep - 1]);
            if ((b += kBlockStep) >= limit) {
                done = true;
                elementsEnd = last;
                return count - count % K;
            }
            classify(afterSeparator);
        }
    }
};

// Bit i: b[i] is a separator (whitespace, ','); `stops`: b[i] is ']' or '#'.
inline std::uint64_t separatorBits(const char *b, std::uint64_t &stops)
{
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), comma = _mm_set1_epi8(','), close = _mm_set1_epi8(']'),
                  hash = _mm_set1_epi8('#');
    std::uint64_t m = 0;
    stops = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + 16 * i));
        m |= bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(c, space), c), _mm_cmpeq_epi8(c, comma)), i);
        stops |= bits(_mm_or_si128(_mm_cmpeq_epi8(c, close), _mm_cmpeq_epi8(c, hash)), i);
    }
    return m;
#else
    stops = 0;
    for (int i = 0; i < 8; ++i) {
        const std::uint64_t v = loadWord(b + 8 * i);
        stops |= bits(bytesEqual(v, ']') | bytesEqual(v, '#'), i);
    }
    return classifyBlock(b).separator;
#endif
}

// Without a popcnt instruction in the baseline, std::popcount is a library call.
inline std::size_t bitCount(std::uint64_t x)
{
#if defined(__POPCNT__)
    return static_cast<std::size_t>(std::popcount(x));
#else
    x -= (x >> 1) & 0x5555555555555555ull;
    x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::size_t>((x * 0x0101010101010101ull) >> 56);
#endif
}

// Tokens (runs of bytes that are not separators) in [a, b) before the first ']' or
// '#', whose place goes to `stop` (b when there is neither); a counts as following a
// separator.
inline std::size_t countTokens(const char *a, const char *b, const char *&stop)
{
    std::size_t n = 0;
    std::uint64_t prevSeparator = 1;
    const char *q = a;
    for (; b - q >= kBlock; q += kBlock) {
        std::uint64_t stops;
        const std::uint64_t sep = separatorBits(q, stops);
        std::uint64_t starts = ~sep & (sep << 1 | prevSeparator);
        if (stops) {
            const int at = __builtin_ctzll(stops);
            stop = q + at;
            starts &= at ? ~0ull >> (64 - at) : 0;
            return n + bitCount(starts);
        }
        n += bitCount(starts);
        prevSeparator = sep >> 63;
    }
    for (; q < b; ++q) {
        if (*q == ']' || *q == '#') {
            stop = q;
            return n;
        }
        const bool sep = isWs(*q);
        n += !sep && prevSeparator;
        prevSeparator = sep;
    }
    stop = b;
    return n;
}

// Elements of the number arrays: K numbers of type Num each (K == 0: not one of them).
template <class T> struct NumberElement {
    static constexpr int K = 0;
};
template <int N, class Number> struct NumberElementOf {
    static constexpr int K = N;
    using Num = Number;
};
template <> struct NumberElement<float> : NumberElementOf<1, float> {};
template <> struct NumberElement<std::int32_t> : NumberElementOf<1, std::int32_t> {};
template <> struct NumberElement<Vec2f> : NumberElementOf<2, float> {};
template <> struct NumberElement<Vec3f> : NumberElementOf<3, float> {};
template <> struct NumberElement<ColorRGB> : NumberElementOf<3, float> {};
template <> struct NumberElement<Rotation> : NumberElementOf<4, float> {};

template <class T, class Num, std::size_t... I> T makeElement(const Num *n, std::index_sequence<I...>)
{
    return T{n[I]...};
}

} // namespace vistaro::vrml::read
