#include "Reader.h"

#include "Parallel.h"
#include "Units.h"
#include "Vrml1.h"
#include "X3d.h"

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace vistaro::vrml {

namespace {

using Severity = Diagnostic::Severity;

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
std::size_t countTokens(const char *a, const char *b, const char *&stop)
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

struct ParseError {
    const char *at;
    std::string message;
};

// ---------------------------------------------------------------------------
// Shared state of one read (the world, its inlines and EXTERNPROTO files)

// Ends the whole load: its memory budget is spent, it was cancelled, or memory ran out.
struct LoadStopped {
    std::string file, message;
    std::uint32_t line = 0, column = 0; // where reading was when it stopped
};

// What a node costs besides its field values' own arrays: the node, its values, its
// shared owner and its place in Scene::allNodes.
std::size_t nodeBytes(const Node &n) { return sizeof(Node) + n.fieldCount() * sizeof(FieldValue) + 48; }

struct Context {
    Context(const ReadOptions &o, std::vector<Diagnostic> &d, std::shared_ptr<LoadBudget> b)
        : options(o), diagnostics(d), budget(b ? std::move(b) : std::make_shared<LoadBudget>())
    {
    }
    const ReadOptions &options;
    std::vector<Diagnostic> &diagnostics;
    std::shared_ptr<LoadBudget> budget;
    std::size_t uncharged = 0; // bytes of small allocations not yet charged

    bool cancelled() const { return options.cancel && options.cancel->load(std::memory_order_relaxed); }
    void checkCancel() const
    {
        if (cancelled()) throw LoadStopped{{}, "loading cancelled"};
    }
    [[noreturn, gnu::cold]] void overBudget(const std::string &what) const
    {
        throw LoadStopped{{}, "the world needs more memory than the load's budget of " + megabytes(budget->limit()) +
                                  " (" + what + "); not loaded"};
    }
    // Charges bytes about to be allocated, or ends the load.
    void charge(std::size_t bytes, const char *what)
    {
        if (!budget->charge(bytes)) overBudget(what);
    }
    // Nodes are charged a batch at a time; a cancel is heard at each batch.
    void chargeSmall(std::size_t bytes, const char *what)
    {
        constexpr std::size_t kBatch = 1 << 20;
        if ((uncharged += bytes) < kBatch) return;
        checkCancel();
        charge(uncharged, what);
        uncharged = 0;
    }
    // Reads a file (local or through the fetcher) within the limits and the budget; held
    // keeps its bytes charged while data lives.
    bool fetch(const std::string &url, std::string &data, std::string &error, std::optional<BudgetCharge> &held)
    {
        checkCancel();
        bool over = false;
        LocalReadLimits local{options.limits.maxFileBytes, budget.get(), options.cancel, &over};
        std::string path;
        const bool isLocal = localPath(url, path);
        if (!readUrl(url, options.fetcher, data, error, local)) {
            checkCancel();
            if (over) overBudget("reading " + url);
            return false;
        }
        if (!isLocal) charge(data.size(), "a fetched file");
        held.emplace(*budget, data.size());
        return true;
    }
    std::size_t protoInstances = 0;
    std::size_t protoNodes = 0;
    std::size_t inlines = 0;
    bool instanceLimitReported = false;
    std::vector<std::string> inlineChain;
    std::vector<std::string> libraryChain;
    std::unordered_map<std::string, std::shared_ptr<Scene>> libraries;
    std::unordered_map<const ProtoDecl *, int> protoDepth; // deepest chain of instances in a body
    std::unordered_map<const ProtoDecl *, std::size_t> protoNodeCount; // nodes made reading a body
};

void readInto(Context &ctx, Scene &scene, std::string_view data, const std::string &url, int inlineDepth,
              bool requireHeader, bool releasable = false);

struct Scope {
    Scope *parent = nullptr;
    std::unordered_map<std::string, NodePtr> defs;
    std::unordered_map<std::string, std::shared_ptr<ProtoDecl>> protos;
    ProtoDecl *proto = nullptr; // the PROTO whose body is being read: IS allowed
    std::vector<Route> *routes = nullptr;
    int depth = 0; // deepest PROTO instance chain met in this body

    std::shared_ptr<ProtoDecl> findProto(std::string_view name) const
    {
        for (const Scope *s = this; s; s = s->parent) {
            auto it = s->protos.find(std::string(name));
            if (it != s->protos.end()) return it->second;
        }
        return nullptr;
    }
};

// Interface access compatibility for "inner IS interface" (§4.8.3, table 4.4).
bool isCompatible(Access inner, Access iface)
{
    switch (inner) {
    case Access::ExposedField: return true;
    case Access::Field: return iface == Access::Field;
    case Access::EventIn: return iface == Access::EventIn;
    case Access::EventOut: return iface == Access::EventOut;
    }
    return false;
}

bool holdsValue(Access a) { return a == Access::Field || a == Access::ExposedField; }

// Sets a field and, for PROTO instances, the inner fields that IS it.
void assignField(Node &n, FieldIndex i, const FieldValue &v, bool observed, int guard = 0)
{
    if (i >= n.fieldCount() || v.index() != n.get(i).index() || guard > 64) return;
    if (observed) n.set(i, v);
    else n.initValue(i) = v;
    if (ProtoInstance *pi = n.protoInstance()) {
        for (const IsMapping &m : pi->is)
            if (m.interfaceField == i && m.inner && holdsValue(m.inner->type().field(m.innerField).access))
                assignField(*m.inner, m.innerField, v, observed, guard + 1);
    }
}

// Copies PROTO bodies for instances, keeping sharing inside the copy.
struct Cloner {
    std::vector<NodePtr> &registry;
    std::size_t budget;
    Context *ctx; // charged for every copy; nullptr: nothing charged
    std::unordered_map<const Node *, NodePtr> map;
    bool exhausted = false;

    NodePtr clone(const NodePtr &n)
    {
        if (!n) return nullptr;
        auto it = map.find(n.get());
        if (it != map.end()) return it->second;
        if (map.size() >= budget) {
            exhausted = true;
            return nullptr;
        }
        NodePtr c = n->cloneShallow();
        if (ctx) ctx->chargeSmall(nodeBytes(*c), "PROTO expansions");
        map.emplace(n.get(), c);
        registry.push_back(c);
        for (std::size_t i = 0; i < n->fieldCount(); ++i) {
            const FieldValue &v = n->get(static_cast<FieldIndex>(i));
            if (auto *s = std::get_if<NodePtr>(&v)) {
                if (*s) c->initValue(static_cast<FieldIndex>(i)) = clone(*s);
            } else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) {
                if (!l->empty()) c->initValue(static_cast<FieldIndex>(i)) = cloneAll(*l);
            }
        }
        if (const ProtoInstance *pi = n->protoInstance()) c->setProtoInstance(cloneInstance(*pi));
        c->setInlineScene(n->inlineScene());
        return c;
    }
    std::vector<NodePtr> cloneAll(const std::vector<NodePtr> &l)
    {
        std::vector<NodePtr> r;
        r.reserve(l.size());
        for (const NodePtr &p : l) r.push_back(clone(p));
        return r;
    }
    std::vector<IsMapping> cloneIs(const std::vector<IsMapping> &is)
    {
        std::vector<IsMapping> r;
        r.reserve(is.size());
        for (const IsMapping &m : is) r.push_back({m.interfaceField, clone(m.inner), m.innerField});
        return r;
    }
    std::vector<Route> cloneRoutes(const std::vector<Route> &routes)
    {
        std::vector<Route> r;
        r.reserve(routes.size());
        for (const Route &rt : routes) r.push_back({clone(rt.from), rt.fromField, clone(rt.to), rt.toField});
        return r;
    }
    std::unique_ptr<ProtoInstance> cloneInstance(const ProtoInstance &pi)
    {
        auto r = std::make_unique<ProtoInstance>();
        r->decl = pi.decl;
        r->body = cloneAll(pi.body);
        r->is = cloneIs(pi.is);
        r->routes = cloneRoutes(pi.routes);
        return r;
    }
};

// Expands `inst` from its declaration; `specified` marks fields the instance set.
// Returns false when a limit stopped it (the instance is left without a body).
bool expand(Node &inst, const std::shared_ptr<const ProtoDecl> &decl, const std::vector<bool> &specified,
            std::vector<NodePtr> &registry, std::size_t budget, bool observed, std::size_t *cloned = nullptr,
            Context *ctx = nullptr)
{
    Cloner c{registry, budget, ctx, {}, false};
    auto pi = std::make_unique<ProtoInstance>();
    pi->decl = decl;
    pi->body = c.cloneAll(decl->body);
    pi->is = c.cloneIs(decl->is);
    std::stable_sort(pi->is.begin(), pi->is.end(),
                     [](const IsMapping &a, const IsMapping &b) { return a.interfaceField < b.interfaceField; });
    pi->routes = c.cloneRoutes(decl->routes);
    if (cloned) *cloned = c.map.size();
    if (c.exhausted) {
        inst.setProtoInstance(std::make_unique<ProtoInstance>(ProtoInstance{decl, {}, {}, {}}));
        return false;
    }
    // Unspecified node-valued fields get their own copy of the declared default.
    for (std::size_t i = 0; i < inst.fieldCount(); ++i) {
        if (i < specified.size() && specified[i]) continue;
        const FieldValue &v = inst.get(static_cast<FieldIndex>(i));
        if (auto *s = std::get_if<NodePtr>(&v)) {
            if (*s) inst.initValue(static_cast<FieldIndex>(i)) = c.clone(*s);
        } else if (auto *l = std::get_if<std::vector<NodePtr>>(&v)) {
            if (!l->empty()) inst.initValue(static_cast<FieldIndex>(i)) = c.cloneAll(*l);
        }
    }
    inst.setProtoInstance(std::move(pi));
    ProtoInstance &p = *inst.protoInstance();
    for (const IsMapping &m : p.is) {
        if (!m.inner) continue;
        if (m.interfaceField < specified.size() && !specified[m.interfaceField]) continue;
        if (!holdsValue(inst.type().field(m.interfaceField).access)) continue;
        if (!holdsValue(m.inner->type().field(m.innerField).access)) continue;
        assignField(*m.inner, m.innerField, inst.get(m.interfaceField), observed);
    }
    return true;
}

// Big arrays are filled page by page right after they are reserved: huge pages make
// that far fewer page faults.
void adviseHugePages(const void *data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = 2 << 20;
    if (bytes < 4 * kHuge) return;
    const auto from = (reinterpret_cast<std::uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
    const auto to = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHuge - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

// ---------------------------------------------------------------------------
// gzip

bool isGzip(std::string_view d) { return d.size() >= 2 && (unsigned char)d[0] == 0x1f && (unsigned char)d[1] == 0x8b; }

// Inflates `in` into out, charging the budget as out grows (a small file may inflate
// without bound); *charged gets what out holds charged.
bool gunzip(Context &ctx, std::string_view in, std::string &out, std::size_t &charged, std::string &error)
{
    struct Stream : z_stream {
        bool started = false;
        ~Stream()
        {
            if (started) inflateEnd(this);
        }
    } zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
        error = "cannot start gzip decompression";
        return false;
    }
    zs.started = true;
    const std::size_t limit = ctx.options.limits.maxFileBytes;
    out.clear();
    auto growTo = [&](std::size_t size) {
        if (size > charged) ctx.charge(size - charged, "decompressing the world");
        charged = std::max(charged, size);
        out.resize(size);
    };
    growTo(std::min<std::size_t>(std::max<std::size_t>(in.size() * 4, 1 << 16), limit));
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size(), std::numeric_limits<uInt>::max()));
    std::size_t produced = 0;
    int rc = Z_OK;
    for (;;) {
        if (produced == out.size()) {
            if (out.size() >= limit) {
                error = "decompressed world larger than " + std::to_string(limit) + " bytes";
                return false;
            }
            growTo(std::min(limit, out.size() * 2));
        }
        ctx.checkCancel();
        // Slices keep a cancel heard while a big world inflates.
        std::size_t room = std::min<std::size_t>(out.size() - produced, 16 << 20);
        zs.next_out = reinterpret_cast<Bytef *>(out.data() + produced);
        zs.avail_out = static_cast<uInt>(room);
        rc = inflate(&zs, Z_NO_FLUSH);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) {
            // Concatenated gzip members are one stream (gzip -c a b).
            if (zs.avail_in > 0 && isGzip({reinterpret_cast<const char *>(zs.next_in), zs.avail_in})) {
                inflateReset(&zs);
                continue;
            }
            break;
        }
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
            error = "gzip data is truncated";
            out.resize(produced);
            return false;
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error = std::string("gzip data is corrupt") + (zs.msg ? std::string(": ") + zs.msg : "");
            return false;
        }
    }
    out.resize(produced);
    return true;
}

// ---------------------------------------------------------------------------
// The parser of one file

class Parser {
public:
    // releasable: text is a private read-only file mapping whose pages may be dropped
    // once read (big worlds then never hold all their text in memory).
    Parser(Context &ctx, Scene &scene, std::string_view text, std::string url, int inlineDepth, bool releasable)
        : ctx_(ctx), scene_(scene), begin_(text.data()), p_(text.data()), end_(text.data() + text.size()),
          url_(std::move(url)), inlineDepth_(inlineDepth), lcPos_(begin_), lcStart_(begin_),
          released_(releasable ? begin_ : nullptr)
    {
    }

    // Reads statements to the end; returns whether anything was read.
    bool parseFile(const char *bodyStart)
    {
        p_ = bodyStart;
        Scope top;
        top.routes = &scene_.routes;
        scope_ = &top;
        while (true) {
            skip();
            if (p_ >= end_) break;
            const char *at = p_;
            try {
                parseStatement(scene_.roots);
            } catch (const ParseError &e) {
                report(Severity::Error, e.at, e.message);
                recoverStatement(at);
            }
        }
        scene_.defs = std::move(top.defs);
        return !scene_.roots.empty() || !scene_.protos.empty() || !scene_.routes.empty();
    }

    std::size_t errors() const { return errors_; }
    // Where reading has got to.
    void whereNow(std::uint32_t &line, std::uint32_t &column) { position(p_, line, column); }
    // X3D's classic encoding: its statements, access names, field types and nodes.
    void setX3d() { x3d_ = true; }
    // The next MF value is the whole rest of the text, without brackets (XML attributes).
    void bareList() { bareList_ = true; }
    const Units &units() const { return units_; }

    void report(Severity s, const char *at, std::string message)
    {
        if (s == Severity::Error) ++errors_;
        if (++reported_ > kMaxReports) {
            if (reported_ == kMaxReports + 1)
                ctx_.diagnostics.push_back({url_, 0, 0, Severity::Warning, "too many problems; the rest are not listed"});
            return;
        }
        Diagnostic d{url_, 0, 0, s, std::move(message)};
        if (at) position(at, d.line, d.column);
        else d.line = hostLine_, d.column = hostColumn_;
        ctx_.diagnostics.push_back(std::move(d));
    }

    // -- for the readers of other encodings (see ReaderHost) ----------------------------

    // The whole text is one value.
    bool parseValueText(FieldType t, FieldValue &v, std::string &error)
    {
        Scope none;
        none.routes = &scene_.routes;
        scope_ = &none;
        try {
            parseValue(t, v);
            skip();
            if (p_ < end_) fail(p_, "unexpected " + describe() + " after the value");
            scope_ = nullptr;
            return true;
        } catch (const ParseError &e) {
            scope_ = nullptr;
            error = e.message;
            return false;
        }
    }
    // One value at the start of the text; used: how much of the text it took.
    bool parseValuePrefix(FieldType t, FieldValue &v, std::size_t &used, std::string &error)
    {
        Scope none;
        none.routes = &scene_.routes;
        scope_ = &none;
        try {
            parseValue(t, v);
            scope_ = nullptr;
            used = static_cast<std::size_t>(p_ - begin_);
            return true;
        } catch (const ParseError &e) {
            scope_ = nullptr;
            error = e.message;
            return false;
        }
    }
    void hostScope(Scope *s) { scope_ = s; }
    void hostPosition(std::uint32_t line, std::uint32_t column) { hostLine_ = line, hostColumn_ = column; }
    void hostLoadInline(Node &node) { loadInline(node, nullptr); }
    void hostExpand(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified)
    {
        finishInstance(node, decl, specified, nullptr);
    }
    void hostResolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields) { resolveExtern(decl, fields, nullptr); }

private:
    static constexpr std::size_t kMaxReports = 200;

    Context &ctx_;
    Scene &scene_;
    const char *begin_, *p_, *end_;
    std::string url_;
    int inlineDepth_;
    Scope *scope_ = nullptr;
    int nesting_ = 0;
    std::size_t errors_ = 0, reported_ = 0;
    const char *lcPos_, *lcStart_;
    std::uint32_t lcLine_ = 1, lcColumn_ = 1;
    const char *released_; // mapped text before this was given back; nullptr: not releasable
    static constexpr int kCancelEvery = 1 << 16; // values read between looks at the cancel flag
    int cancelCountdown_ = kCancelEvery;
    std::uint32_t hostLine_ = 0, hostColumn_ = 0; // where reports without a text position go
    bool x3d_ = false;
    bool bareList_ = false;
    Units units_; // from UNIT statements

    static constexpr std::ptrdiff_t kReleaseStep = 8 << 20;

    // Gives back the whole pages of mapped text in [from, to) and returns where the
    // last of them ends; reading them again maps them again from the page cache.
    static const char *dropPages(const char *from, const char *to)
    {
        static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto a = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
        const auto b = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
        if (b > a) madvise(reinterpret_cast<void *>(a), b - a, MADV_DONTNEED);
        return reinterpret_cast<const char *>(b);
    }

    void releaseInput()
    {
        if (!released_ || p_ - released_ < kReleaseStep) return;
        released_ = dropPages(released_, p_ - (1 << 20));
    }

    // -- positions -------------------------------------------------------------

    // Line and column of `at`, counted on from the last position asked for (they come in
    // text order), so that a world on one long line is not rescanned for each node.
    void position(const char *at, std::uint32_t &line, std::uint32_t &column)
    {
        if (at > end_) at = end_;
        if (at < lcPos_) {
            if (at < lcStart_) {
                lcStart_ = begin_;
                lcLine_ = 1;
            }
            lcPos_ = lcStart_;
            lcColumn_ = 1;
        }
        std::size_t n = static_cast<std::size_t>(std::count(lcPos_, at, '\n'));
        if (n) {
            lcLine_ += static_cast<std::uint32_t>(n);
            lcStart_ = static_cast<const char *>(memrchr(lcPos_, '\n', static_cast<std::size_t>(at - lcPos_))) + 1;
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

    // -- lexing ------------------------------------------------------------------

    [[noreturn, gnu::cold, gnu::noinline]] void fail(const char *at, std::string message)
    {
        throw ParseError{at, std::move(message)};
    }

    inline void skip()
    {
        while (p_ < end_ && isWs(*p_)) ++p_;
        if (p_ < end_ && *p_ == '#') skipComments();
    }

    [[gnu::noinline]] void skipComments()
    {
        while (p_ < end_ && *p_ == '#') {
            const void *nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
            p_ = nl ? static_cast<const char *>(nl) + 1 : end_;
            while (p_ < end_ && isWs(*p_)) ++p_;
        }
    }

    std::string_view ident()
    {
        skip();
        if (p_ >= end_ || !isIdFirst(*p_)) return {};
        const char *s = p_++;
        while (p_ < end_ && isIdRest(*p_)) ++p_;
        return {s, static_cast<std::size_t>(p_ - s)};
    }

    // Text of the token at p_ for messages.
    std::string describe()
    {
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
    void skipToken()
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
                p_ = end_;
            }
        } else if (isIdRest(c)) {
            while (p_ < end_ && isIdRest(*p_)) ++p_;
        } else {
            ++p_;
        }
    }

    // At '[' or '{': skips to after the matching close, strings and comments aware.
    void skipGroup()
    {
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

    [[gnu::noinline]] float readFloat()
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
                if (ev < 100000) ev = ev * 10 + (*x - '0');
                ++x;
            }
            exp += eneg ? -ev : ev;
            q = x;
        }
        if (q < e && (isIdRest(*q) || *q == '.')) fail(s, "malformed number " + std::string(s, q + 1));
        p_ = q;
        if (digits <= 19 && m < (1u << 24) && exp >= -10 && exp <= 10) {
            float f = static_cast<float>(m);
            f = exp < 0 ? f / kPow10f[-exp] : f * kPow10f[exp];
            return neg ? -f : f;
        }
        float f = 0;
        auto r = std::from_chars(*s == '+' ? s + 1 : s, q, f);
        if (r.ec == std::errc::result_out_of_range) {
            f = exp > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
            if (neg) f = -f;
        }
        return f;
    }

    double readDouble()
    {
        skip();
        const char *s = p_;
        readFloat(); // validates and finds the end
        double d = 0;
        const char *from = (*s == '+') ? s + 1 : s;
        auto r = std::from_chars(from, p_, d);
        if (r.ec == std::errc::result_out_of_range) d = 0;
        return d;
    }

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

    [[gnu::noinline]] std::int32_t intSlow()
    {
        std::int64_t v = intValueRaw();
        if (v > std::numeric_limits<std::uint32_t>::max() || v < std::numeric_limits<std::int32_t>::min())
            report(Severity::Warning, p_, "integer out of 32-bit range");
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    }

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

    // -- field values --------------------------------------------------------------

    template <class T, class Elem> void parseMF(std::vector<T> &out, Elem elem)
    {
        out.clear();
        skip();
        const bool bare = std::exchange(bareList_, false); // ends at the end of the text
        if (bare || (p_ < end_ && *p_ == '[')) {
            if (!bare) ++p_;
            if constexpr (NumberElement<T>::K > 0) {
                if (ctx_.options.threads && parallelNumbers(out, bare)) return;
            }
            const char *start = p_, *close = nullptr;
            int blockPause = 0;
            for (;;) {
                if constexpr (NumberElement<T>::K > 0) {
                    // Arrays whose numbers keep needing the per-value path try blocks less often.
                    std::size_t taken = 0;
                    if (blockPause > 0) --blockPause;
                    else if ((taken = blockElements(out, start, close)) == 0) blockPause = 16;
                    const char *stop = p_;
                    skip();
                    if (taken && p_ != stop) continue; // past a comment the blocks go on
                } else {
                    skip();
                }
                if (p_ >= end_) {
                    if (bare) break;
                    fail(p_, "expected ']', found end of file");
                }
                if (*p_ == ']' && !bare) {
                    ++p_;
                    break;
                }
                if (out.size() == out.capacity() && out.size() >= 256) grow(out, out.size(), 1, start, close);
                if (released_ && p_ - released_ >= kReleaseStep) releaseInput();
                if (--cancelCountdown_ == 0) {
                    cancelCountdown_ = kCancelEvery;
                    ctx_.checkCancel();
                }
                T v;
                elem(v);
                out.push_back(std::move(v));
            }
            if (out.capacity() > out.size() + out.size() / 4 + 1024) {
                const std::size_t before = out.capacity();
                out.shrink_to_fit();
                ctx_.budget->release((before - out.capacity()) * sizeof(T));
            }
            // Arrays this small never reached grow() and its charge.
            if (out.size() < 256) ctx_.chargeSmall(out.capacity() * sizeof(T), "arrays of values");
        } else {
            T v;
            elem(v);
            out.push_back(std::move(v));
            if constexpr (NumberElement<T>::K > 0) {
                // X3D files written for lenient readers list several numbers without brackets
                // (fieldOfView -1 -1 1 1); a number cannot start a field name, so the run is clear.
                const char *at = p_;
                bool more = false;
                while (x3d_ && out.size() < 4096 && (skip(), p_ < end_) &&
                       (std::isdigit(static_cast<unsigned char>(*p_)) || *p_ == '-' || *p_ == '+' || *p_ == '.')) {
                    elem(v);
                    out.push_back(std::move(v));
                    more = true;
                }
                if (more) report(Severity::Warning, at, "several values without [ ]; read as one list");
                else p_ = at;
            }
        }
    }

    // Appends the elements at p_ that are in the common forms, reading the text a block
    // at a time; stops where the per-element path is needed (']', a comment, another
    // number form, an error, the last bytes of the text). Takes whole elements only and
    // leaves p_ after the last; returns how many.
    template <class T> std::size_t blockElements(std::vector<T> &out, const char *start, const char *&close)
    {
        using Num = typename NumberElement<T>::Num;
        constexpr int K = NumberElement<T>::K;
        constexpr std::size_t kChunk = 256 * K; // numbers converted before they go to out
        if (end_ - p_ < kBlock || p_ - begin_ < 8) return 0;
        NumberScanner<Num> scan(p_, end_ - kBlock + 1);
        Num nums[kChunk];
        std::size_t taken = 0;
        while (!scan.done) {
            ctx_.checkCancel();
            const std::size_t n = scan.template fill<K>(nums, kChunk, p_) / K;
            if (out.capacity() - out.size() < n && out.size() >= 256) grow(out, out.size() + n, n, start, close);
            if (released_ && p_ - released_ >= kReleaseStep) releaseInput();
            if constexpr (std::is_same_v<T, Num>) {
                out.insert(out.end(), nums, nums + n);
            } else {
                for (std::size_t i = 0; i < n; ++i)
                    out.push_back(makeElement<T>(nums + i * K, std::make_index_sequence<K>{}));
            }
            taken += n;
        }
        return taken;
    }

    // Big number arrays are read by several threads, each from a separator to the next
    // chosen split. A first pass over growing windows of the text finds the closing
    // bracket and counts the tokens of every part, so each knows where its numbers go.
    // Mapped text is given back part by part in both passes, so that a big array never
    // holds all its text in memory.
    // Only an array that every part reads cleanly to its end is taken; comments,
    // errors, warnings and anything but one number per token leave it to the reader
    // above, which then reports them as usual.
    static constexpr std::size_t kParallelBytes = 256 << 10; // at least, per thread

    // bare: the array is the rest of the text, with no closing bracket (XML attributes).
    template <class T> bool parallelNumbers(std::vector<T> &out, bool bare)
    {
        using Num = typename NumberElement<T>::Num;
        constexpr std::size_t K = NumberElement<T>::K;
        static_assert(sizeof(T) == K * sizeof(Num));
        const char *const from = p_;
        const auto rest = static_cast<std::size_t>(end_ - from);
        // Arrays that end within two parts' worth of text stay with one thread.
        if (rest < 2 * kParallelBytes || (!bare && std::memchr(from, ']', 2 * kParallelBytes))) return false;
        const unsigned threads = parallel::workerCount(rest, kParallelBytes);
        if (threads < 2) return false;
        struct Part {
            const char *begin, *end;
            std::size_t tokens = 0;
            const char *stop = nullptr; // the first ']' or '#', else end
        };
        std::vector<Part> parts;
        const char *close = nullptr;
        std::ptrdiff_t window = threads * (std::ptrdiff_t(1) << 20);
        for (const char *at = from; !close; window *= 2) {
            if (at >= end_ && bare) {
                close = end_;
                break;
            }
            if (at >= end_ || ctx_.cancelled()) return false; // the reader above stops for a cancel
            const std::size_t first = parts.size();
            const char *const start = at, *const stop = at + std::min(window, end_ - at);
            for (unsigned w = 0; w < threads; ++w) {
                const char *b = std::max(at, start + (stop - start) * (w + 1) / threads);
                while (b < end_ && !isWs(*b)) ++b;
                parts.push_back({at, b});
                at = b;
            }
            parallel::runWorkers(threads, [&](unsigned w) {
                Part &part = parts[first + w];
                part.tokens = countTokens(part.begin, part.end, part.stop);
                if (released_) dropPages(part.begin, part.stop);
            });
            for (std::size_t i = first; i < parts.size(); ++i) {
                if (parts[i].stop == parts[i].end) continue;
                if (*parts[i].stop == '#' || bare) return false; // a ']' in a bare list is an error
                close = parts[i].end = parts[i].stop;
                parts.resize(i + 1);
                break;
            }
        }
        std::vector<std::size_t> offset(parts.size() + 1, 0);
        for (std::size_t i = 0; i < parts.size(); ++i) offset[i + 1] = offset[i] + parts[i].tokens;
        const std::size_t total = offset.back();
        if (total % K) return false;
        out.clear();
        if (out.capacity() < total / K) {
            out = std::vector<T>();
            ctx_.checkCancel();
            ctx_.charge(total / K * sizeof(T), "an array of values");
            out.reserve(total / K);
            adviseHugePages(out.data(), out.capacity() * sizeof(T));
            parallel::prefault(out.data(), total / K * sizeof(T));
        }
        out.resize(total / K);
        Num *const numbers = reinterpret_cast<Num *>(out.data());
        std::atomic<bool> clean = true;
        parallel::runWorkers(static_cast<unsigned>(parts.size()), [&](unsigned w) {
            if (!clean.load(std::memory_order_relaxed)) return;
            std::vector<Diagnostic> diagnostics;
            Context ctx(ctx_.options, diagnostics, ctx_.budget);
            Scene scratch;
            Parser part(ctx, scratch, std::string_view(begin_, static_cast<std::size_t>(parts[w].end - begin_)), url_,
                        inlineDepth_, false);
            part.p_ = parts[w].begin;
            bool ok = false;
            try {
                ok = part.numbersInto(numbers + offset[w], parts[w].tokens);
            } catch (const ParseError &) {
            }
            if (!ok || !diagnostics.empty()) clean = false;
            if (released_) dropPages(parts[w].begin, parts[w].end);
        });
        if (!clean) {
            out.clear();
            p_ = from;
            return false;
        }
        p_ = bare ? end_ : close + 1;
        releaseInput();
        return true;
    }

    // Reads exactly `count` numbers to the end of the text; false when there are more
    // or fewer.
    template <class Num> bool numbersInto(Num *out, std::size_t count)
    {
        std::size_t n = 0;
        int blockPause = 0;
        for (;;) {
            // A cancel leaves the array to the reader above, which stops for it.
            if (ctx_.cancelled()) return false;
            if (blockPause > 0) --blockPause;
            else if (const std::size_t taken = blockNumbers(out + n, count - n); taken) n += taken;
            else blockPause = 16;
            skip();
            if (p_ >= end_) return n == count;
            if (n == count) return false;
            if constexpr (std::is_same_v<Num, float>) out[n++] = floatValue();
            else out[n++] = intValue();
        }
    }

    template <class Num> std::size_t blockNumbers(Num *out, std::size_t cap)
    {
        constexpr std::size_t kChunk = 1024;
        if (cap == 0 || end_ - p_ < kBlock || p_ - begin_ < 8) return 0;
        NumberScanner<Num> scan(p_, end_ - kBlock + 1);
        std::size_t taken = 0;
        while (!scan.done && taken < cap && !ctx_.cancelled())
            taken += scan.template fill<1>(out + taken, std::min(cap - taken, kChunk), p_);
        return taken;
    }

    // Big arrays grow by an estimate of what is left (text to the closing bracket over
    // the text per element) instead of doubling: less copying, less peak memory.
    // `read`: elements in the text from start to p_; `needed`: room wanted at least.
    template <class T>
    [[gnu::noinline]] void grow(std::vector<T> &out, std::size_t read, std::size_t needed, const char *start,
                                const char *&close)
    {
        releaseInput();
        if (!close) {
            const void *c = std::memchr(p_, ']', static_cast<std::size_t>(end_ - p_));
            close = c ? static_cast<const char *>(c) : end_;
        }
        double perElement = static_cast<double>(p_ - start) / static_cast<double>(read);
        if constexpr (NumberElement<T>::K > 0) {
            // Numbers often get longer along an array (indices into a growing list):
            // the middle and the end of what is left weigh in too (Simpson's rule).
            constexpr std::ptrdiff_t kSample = 64 * kBlock;
            if (close - p_ > 4 * kSample) {
                const double mid = textPerElement<T>(p_ + (close - p_) / 2, kSample);
                const double tail = textPerElement<T>(close - kSample, kSample);
                if (mid > 0 && tail > 0) perElement = (perElement + 4 * mid + tail) / 6;
            }
        }
        double rest = close > p_ ? static_cast<double>(close - p_) / std::max(perElement, 1.0) : 0.0;
        std::size_t more = static_cast<std::size_t>(rest * 1.02) + 64 + (read - out.size());
        const std::size_t want = out.size() + std::max({more, out.size() / 8, needed});
        if (want <= out.capacity()) return;
        ctx_.checkCancel();
        ctx_.charge((want - out.capacity()) * sizeof(T), "an array of values");
        out.reserve(want);
        adviseHugePages(out.data(), out.capacity() * sizeof(T));
    }

    // Bytes of text per element of a number array around `at` (0 when it has no numbers).
    template <class T> double textPerElement(const char *at, std::ptrdiff_t bytes) const
    {
        std::size_t numbers = 0;
        for (const char *b = at; b < at + bytes; b += kBlock) {
            const std::uint64_t sep = classifyBlock(b).separator;
            numbers += bitCount(~sep & (sep << 1));
        }
        return numbers ? static_cast<double>(bytes) * NumberElement<T>::K / static_cast<double>(numbers) : 0.0;
    }

    void parseImage(Image &img)
    {
        const char *at = (skip(), p_);
        std::int64_t w = intValueRaw(), h = intValueRaw(), c = intValueRaw();
        if (w < 0 || h < 0 || c < 0 || c > 4) fail(at, "SFImage needs width, height >= 0 and 0..4 components");
        if (static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > ctx_.options.limits.maxImagePixels)
            fail(at, "SFImage of " + std::to_string(w) + "x" + std::to_string(h) + " pixels is larger than the limit of " +
                         std::to_string(ctx_.options.limits.maxImagePixels));
        std::size_t n = static_cast<std::size_t>(w * h);
        // Each pixel takes at least two bytes of text: cap the reservation by what is left.
        img.pixels.clear();
        const std::size_t room = std::min<std::size_t>(n, static_cast<std::size_t>(end_ - p_) / 2 + 1);
        ctx_.charge(room * sizeof(std::uint32_t), "an SFImage");
        img.pixels.reserve(room);
        for (std::size_t i = 0; i < n; ++i) {
            skip();
            if (p_ >= end_ || *p_ == ']' || *p_ == '}')
                fail(p_, "SFImage has " + std::to_string(i) + " of " + std::to_string(n) + " pixels");
            img.pixels.push_back(static_cast<std::uint32_t>(intValueRaw()));
        }
        img.width = static_cast<std::int32_t>(w);
        img.height = static_cast<std::int32_t>(h);
        img.components = static_cast<std::int32_t>(c);
    }

    void parseValue(FieldType t, FieldValue &v)
    {
        if (v.index() != static_cast<std::size_t>(t)) v = defaultValue(t);
        switch (t) {
        case FieldType::SFBool: std::get<bool>(v) = boolValue(); break;
        case FieldType::SFColor: {
            auto &c = std::get<ColorRGB>(v);
            c.r = floatValue(), c.g = floatValue(), c.b = floatValue();
            break;
        }
        case FieldType::SFFloat: std::get<float>(v) = floatValue(); break;
        case FieldType::SFImage: parseImage(std::get<Image>(v)); break;
        case FieldType::SFInt32: std::get<std::int32_t>(v) = intValue(); break;
        case FieldType::SFNode: std::get<NodePtr>(v) = parseNodeValue(); break;
        case FieldType::SFRotation: {
            auto &r = std::get<Rotation>(v);
            r.x = floatValue(), r.y = floatValue(), r.z = floatValue(), r.angle = floatValue();
            break;
        }
        case FieldType::SFString: parseStringRaw(std::get<std::string>(v)); break;
        case FieldType::SFTime: *getIf<FieldType::SFTime>(v) = readDouble(); break;
        case FieldType::SFVec2f: {
            auto &a = std::get<Vec2f>(v);
            a.x = floatValue(), a.y = floatValue();
            break;
        }
        case FieldType::SFVec3f: {
            auto &a = std::get<Vec3f>(v);
            a.x = floatValue(), a.y = floatValue(), a.z = floatValue();
            break;
        }
        case FieldType::MFColor:
            parseMF(std::get<std::vector<ColorRGB>>(v), [this](ColorRGB &c) {
                c.r = floatValue(), c.g = floatValue(), c.b = floatValue();
            });
            break;
        case FieldType::MFFloat: parseMF(std::get<std::vector<float>>(v), [this](float &f) { f = floatValue(); }); break;
        case FieldType::MFInt32:
            parseMF(std::get<std::vector<std::int32_t>>(v), [this](std::int32_t &i) { i = intValue(); });
            break;
        case FieldType::MFNode: parseMFNode(std::get<std::vector<NodePtr>>(v)); break;
        case FieldType::MFRotation:
            parseMF(std::get<std::vector<Rotation>>(v), [this](Rotation &r) {
                r.x = floatValue(), r.y = floatValue(), r.z = floatValue(), r.angle = floatValue();
            });
            break;
        case FieldType::MFString:
            parseMF(std::get<std::vector<std::string>>(v), [this](std::string &s) { parseStringRaw(s); });
            break;
        case FieldType::MFTime: parseMF(*getIf<FieldType::MFTime>(v), [this](double &d) { d = readDouble(); }); break;
        case FieldType::MFVec2f:
            parseMF(std::get<std::vector<Vec2f>>(v), [this](Vec2f &a) { a.x = floatValue(), a.y = floatValue(); });
            break;
        case FieldType::MFVec3f:
            parseMF(std::get<std::vector<Vec3f>>(v), [this](Vec3f &a) {
                a.x = floatValue(), a.y = floatValue(), a.z = floatValue();
            });
            break;
        // X3D types (ISO/IEC 19776-2 §5); only X3D worlds declare them.
        case FieldType::SFColorRGBA: colorRGBA(*getIf<FieldType::SFColorRGBA>(v)); break;
        case FieldType::SFDouble: *getIf<FieldType::SFDouble>(v) = readDouble(); break;
        case FieldType::SFVec2d: vec2d(*getIf<FieldType::SFVec2d>(v)); break;
        case FieldType::SFVec3d: vec3d(*getIf<FieldType::SFVec3d>(v)); break;
        case FieldType::SFVec4f: vec4f(*getIf<FieldType::SFVec4f>(v)); break;
        case FieldType::SFVec4d: vec4d(*getIf<FieldType::SFVec4d>(v)); break;
        case FieldType::SFMatrix3f: matrix(*getIf<FieldType::SFMatrix3f>(v)); break;
        case FieldType::SFMatrix3d: matrix(*getIf<FieldType::SFMatrix3d>(v)); break;
        case FieldType::SFMatrix4f: matrix(*getIf<FieldType::SFMatrix4f>(v)); break;
        case FieldType::SFMatrix4d: matrix(*getIf<FieldType::SFMatrix4d>(v)); break;
        case FieldType::MFBool: {
            auto &out = *getIf<FieldType::MFBool>(v);
            std::vector<char> bits; // vector<bool> has no element references for parseMF
            parseMF(bits, [this](char &b) { b = boolValue(); });
            out.assign(bits.begin(), bits.end());
            break;
        }
        case FieldType::MFColorRGBA: parseMF(*getIf<FieldType::MFColorRGBA>(v), [this](RGBA &c) { colorRGBA(c); }); break;
        case FieldType::MFDouble: parseMF(*getIf<FieldType::MFDouble>(v), [this](double &d) { d = readDouble(); }); break;
        case FieldType::MFImage: parseMF(*getIf<FieldType::MFImage>(v), [this](Image &i) { parseImage(i); }); break;
        case FieldType::MFVec2d: parseMF(*getIf<FieldType::MFVec2d>(v), [this](Vec2d &a) { vec2d(a); }); break;
        case FieldType::MFVec3d: parseMF(*getIf<FieldType::MFVec3d>(v), [this](Vec3d &a) { vec3d(a); }); break;
        case FieldType::MFVec4f: parseMF(*getIf<FieldType::MFVec4f>(v), [this](Vec4f &a) { vec4f(a); }); break;
        case FieldType::MFVec4d: parseMF(*getIf<FieldType::MFVec4d>(v), [this](Vec4d &a) { vec4d(a); }); break;
        case FieldType::MFMatrix3f: parseMF(*getIf<FieldType::MFMatrix3f>(v), [this](Matrix3f &m) { matrix(m); }); break;
        case FieldType::MFMatrix3d: parseMF(*getIf<FieldType::MFMatrix3d>(v), [this](Matrix3d &m) { matrix(m); }); break;
        case FieldType::MFMatrix4f: parseMF(*getIf<FieldType::MFMatrix4f>(v), [this](Matrix4f &m) { matrix(m); }); break;
        case FieldType::MFMatrix4d: parseMF(*getIf<FieldType::MFMatrix4d>(v), [this](Matrix4d &m) { matrix(m); }); break;
        }
    }

    void colorRGBA(RGBA &c) { c.r = floatValue(), c.g = floatValue(), c.b = floatValue(), c.a = floatValue(); }
    void vec2d(Vec2d &a) { a.x = readDouble(), a.y = readDouble(); }
    void vec3d(Vec3d &a) { a.x = readDouble(), a.y = readDouble(), a.z = readDouble(); }
    void vec4f(Vec4f &a) { a.x = floatValue(), a.y = floatValue(), a.z = floatValue(), a.w = floatValue(); }
    void vec4d(Vec4d &a) { a.x = readDouble(), a.y = readDouble(), a.z = readDouble(), a.w = readDouble(); }
    template <class T, int N> void matrix(Matrix<T, N> &m)
    {
        for (T &e : m.m) {
            if constexpr (std::is_same_v<T, float>) e = floatValue();
            else e = readDouble();
        }
    }

    // Skips the value of an unknown field: numbers, strings, TRUE/FALSE/NULL, USE x,
    // a node, or a bracketed list; stops before the next field name or '}'.
    void skipValue()
    {
        skip();
        if (p_ >= end_) return;
        if (*p_ == '[') {
            skipGroup();
            return;
        }
        bool first = true;
        for (;;) {
            skip();
            if (p_ >= end_) return;
            char c = *p_;
            if (c == '"') {
                skipToken();
            } else if (isDigit(c) || c == '-' || c == '+' || c == '.') {
                while (p_ < end_ && !isWs(*p_) && *p_ != ']' && *p_ != '}' && *p_ != '#' && *p_ != '[' && *p_ != '{')
                    ++p_;
            } else if (isIdFirst(c)) {
                const char *save = p_;
                std::string_view id = ident();
                if (id == "TRUE" || id == "FALSE" || id == "NULL") {
                    if (first) return;
                } else if (id == "USE") {
                    ident();
                    return;
                } else if (id == "DEF") {
                    ident();
                    ident();
                    skip();
                    if (p_ < end_ && *p_ == '{') skipGroup();
                    return;
                } else {
                    skip();
                    if (first && p_ < end_ && *p_ == '{') {
                        skipGroup();
                        return;
                    }
                    p_ = save;
                    return;
                }
            } else {
                return;
            }
            first = false;
        }
    }

    // -- nodes -------------------------------------------------------------------------

    NodePtr parseNodeValue()
    {
        skip();
        const char *at = p_;
        std::string_view id = ident();
        if (id == "NULL") return nullptr;
        if (id.empty() || id == "eventIn" || id == "eventOut" || id == "field" || id == "exposedField") {
            p_ = at; // a missing value: recovery starts at the next declaration
            fail(at, "expected a node, found " + describe());
        }
        return parseNodeFrom(id, at);
    }

    void parseMFNode(std::vector<NodePtr> &out)
    {
        out.clear();
        skip();
        if (p_ < end_ && *p_ == '[') {
            ++p_;
            for (;;) {
                skip();
                if (p_ >= end_) fail(p_, "expected ']', found end of file");
                if (*p_ == ']') {
                    ++p_;
                    break;
                }
                if (*p_ == '}') fail(p_, "expected ']' before '}'");
                const char *at = p_;
                try {
                    std::string_view id = ident();
                    if (id == "NULL") continue;
                    if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
                        parseScopedStatement(id, at);
                        continue;
                    }
                    if (id.empty()) fail(at, "expected a node, found " + describe());
                    if (NodePtr n = parseNodeFrom(id, at)) out.push_back(std::move(n));
                } catch (const ParseError &e) {
                    report(Severity::Error, e.at, e.message);
                    if (p_ == at) skipToken();
                }
            }
        } else {
            if (NodePtr n = parseNodeValue()) out.push_back(std::move(n));
        }
    }

    // `id` (already read) starts a node statement: DEF, USE, or a node type.
    NodePtr parseNodeFrom(std::string_view id, const char *at)
    {
        if (id == "USE") {
            std::string_view name = expectIdent("a name after USE");
            auto it = scope_->defs.find(std::string(name));
            if (it == scope_->defs.end()) {
                report(Severity::Warning, at, "USE of undefined name '" + std::string(name) + "'");
                return nullptr;
            }
            return it->second;
        }
        std::string_view defName;
        if (id == "DEF") {
            defName = expectIdent("a name after DEF");
            skip();
            at = p_;
            id = expectIdent("a node type after DEF " + std::string(defName));
        }
        return parseNode(id, defName, at);
    }

    struct NestingGuard {
        int &n;
        NestingGuard(int &depth, Parser &p, const char *at) : n(depth)
        {
            if (++n > p.ctx_.options.limits.maxNesting) {
                --n;
                p.fail(at, "nesting deeper than " + std::to_string(p.ctx_.options.limits.maxNesting) + " levels");
            }
        }
        ~NestingGuard() { --n; }
    };

    NodePtr parseNode(std::string_view typeName, std::string_view defName, const char *at)
    {
        NestingGuard guard(nesting_, *this, at);
        if (auto decl = scope_->findProto(typeName)) return parseInstance(decl, defName, at);
        NodePtr node;
        if (typeName == "Script") {
            auto t = std::make_shared<NodeType>("Script", NodeKind::Script,
                                                std::vector<FieldInfo>(standardType(NodeKind::Script).fields().begin(),
                                                                       standardType(NodeKind::Script).fields().end()));
            t->markCustom();
            node = std::make_shared<Node>(std::move(t));
        } else if (const NodeType *t = findStandardType(typeName); t && (x3d_ || !isX3dOnly(t->kind()))) {
            node = std::make_shared<Node>(*t);
        } else {
            report(Severity::Warning, at, "unknown node type '" + std::string(typeName) + "'; skipped");
            skip();
            if (p_ < end_ && *p_ == '{') skipGroup();
            else fail(p_, "expected '{' after " + std::string(typeName) + ", found " + describe());
            return nullptr;
        }
        setup(node, defName, at);
        parseBody(node, nullptr);
        if (node->is(NodeKind::Inline)) loadInline(*node, at);
        return node;
    }

    void setup(const NodePtr &node, std::string_view defName, const char *at)
    {
        ctx_.chargeSmall(nodeBytes(*node), "nodes");
        position(at, node->line, node->column);
        scene_.allNodes.push_back(node);
        if (!defName.empty()) {
            node->setName(std::string(defName));
            scope_->defs[std::string(defName)] = node;
        }
    }

    // Reads "{ ... }". specified (PROTO instances) records the fields given.
    void parseBody(const NodePtr &nodePtr, std::vector<bool> *specified)
    {
        Node &node = *nodePtr;
        expect('{');
        const bool script = node.is(NodeKind::Script);
        for (;;) {
            skip();
            if (p_ >= end_) fail(p_, "expected '}' to close " + node.typeName() + ", found end of file");
            if (*p_ == '}') {
                ++p_;
                return;
            }
            const char *at = p_;
            try {
                std::string_view id = ident();
                if (id.empty()) fail(at, "expected a field name or '}', found " + describe());
                if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
                    parseScopedStatement(id, at);
                    continue;
                }
                if (Access a; script && parseAccess(id, a)) {
                    parseScriptDeclaration(nodePtr, id, at);
                    continue;
                }
                parseFieldAssignment(nodePtr, id, at, specified);
            } catch (const ParseError &e) {
                report(Severity::Error, e.at, e.message);
                recoverInBody(node, at);
            }
        }
    }

    // Skips from a syntax error to where reading can go on: an identifier `resume`
    // accepts (left unread; it may look ahead), or a closing '}' / ']' when told to stop
    // there. Always moves past the error's start.
    template <class Resume> void recover(const char *errorStart, bool stopAtBrace, bool stopAtBracket, Resume resume)
    {
        if (p_ <= errorStart) {
            p_ = errorStart;
            skipToken();
        }
        for (;;) {
            skip();
            if (p_ >= end_ || (stopAtBrace && *p_ == '}') || (stopAtBracket && *p_ == ']')) return;
            if (!isIdFirst(*p_)) {
                skipToken();
                continue;
            }
            const char *save = p_;
            if (resume(ident())) {
                p_ = save;
                return;
            }
        }
    }

    static bool isStatementKeyword(std::string_view id) { return id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE"; }
    static bool isDeclarationKeyword(std::string_view id)
    {
        return id == "eventIn" || id == "eventOut" || id == "field" || id == "exposedField" || id == "inputOnly" ||
               id == "outputOnly" || id == "initializeOnly" || id == "inputOutput";
    }

    // Next field of the node, or the '}' closing it; ']' of a broken list is passed.
    void recoverInBody(const Node &node, const char *errorStart)
    {
        recover(errorStart, true, false, [&](std::string_view id) {
            if (node.type().find(id) != kNoField || isStatementKeyword(id) ||
                (node.is(NodeKind::Script) && isDeclarationKeyword(id)))
                return true;
            skip();
            if (p_ < end_ && *p_ == '{') skipGroup();
            return false;
        });
    }

    void parseFieldAssignment(const NodePtr &nodePtr, std::string_view name, const char *at,
                              std::vector<bool> *specified)
    {
        Node &node = *nodePtr;
        const NodeType &t = node.type();
        int fi = x3d_ ? findX3dField(t, name) : t.find(name);
        if (!x3d_ && fi != kNoField && isX3dOnlyField(t, FieldIndex(fi))) fi = kNoField;
        bool isRef = peekIdent("IS");
        if (fi == kNoField && isRef) {
            fi = t.findEventIn(name);
            if (fi == kNoField) fi = t.findEventOut(name);
        }
        if (fi == kNoField && x3d_ && !isRef) {
            const char *from = p_;
            skipValue();
            if (isQuietX3dField(t, name, {from, static_cast<std::size_t>(p_ - from)})) return;
            p_ = from;
        }
        if (fi == kNoField) {
            report(Severity::Warning, at, "unknown field '" + std::string(name) + "' in " + t.name() + "; skipped");
            if (isRef) ident();
            else skipValue();
            return;
        }
        const FieldInfo &f = t.field(static_cast<FieldIndex>(fi));
        if (isRef) {
            parseIs(nodePtr, static_cast<FieldIndex>(fi), at);
            // A nested instance takes the interface default now and on every instantiation.
            if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
            return;
        }
        if (!holdsValue(f.access)) {
            report(Severity::Error, at, std::string(accessName(f.access)) + " '" + f.name + "' of " + t.name() +
                                            " cannot be given a value");
            skipValue();
            return;
        }
        parseValue(f.type, node.initValue(static_cast<FieldIndex>(fi)));
        if (specified) (*specified)[static_cast<std::size_t>(fi)] = true;
    }

    void parseIs(const NodePtr &nodePtr, FieldIndex fi, const char *at)
    {
        Node &node = *nodePtr;
        const char *nameAt = (skip(), p_);
        std::string_view ifaceName = expectIdent("an interface name after IS");
        if (!scope_->proto) fail(at, "IS outside a PROTO body");
        const NodeType &iface = *scope_->proto->interfaceType;
        int ii = iface.find(ifaceName);
        if (ii == kNoField)
            fail(nameAt, "'" + std::string(ifaceName) + "' is not in the interface of PROTO " + scope_->proto->name);
        const FieldInfo &inner = node.type().field(fi);
        const FieldInfo &outer = iface.field(static_cast<FieldIndex>(ii));
        if (inner.type != outer.type)
            fail(nameAt, "IS type mismatch: " + inner.name + " is " + std::string(fieldTypeName(inner.type)) + ", " +
                             outer.name + " is " + std::string(fieldTypeName(outer.type)));
        if (!isCompatible(inner.access, outer.access))
            fail(nameAt, std::string(accessName(inner.access)) + " " + inner.name + " cannot be IS " +
                             std::string(accessName(outer.access)) + " " + outer.name);
        scope_->proto->is.push_back({static_cast<FieldIndex>(ii), nodePtr, fi});
        if (holdsValue(inner.access) && holdsValue(outer.access)) assignField(node, fi, outer.defaultValue, false);
    }

    void parseScriptDeclaration(const NodePtr &nodePtr, std::string_view kw, const char *at)
    {
        Node &node = *nodePtr;
        Access access = Access::Field;
        parseAccess(kw, access);
        const char *typeAt = (skip(), p_);
        std::string_view typeName = expectIdent("a field type");
        FieldType type;
        if (!parseType(typeName, type)) fail(typeAt, "unknown field type '" + std::string(typeName) + "'");
        const char *nameAt = (skip(), p_);
        std::string name(expectIdent("a field name"));
        if (node.type().find(name) != kNoField) fail(nameAt, "Script already has a field '" + name + "'");
        FieldIndex fi = node.addField(FieldInfo{name, type, access, defaultValue(type)});
        if (peekIdent("IS")) {
            parseIs(nodePtr, fi, at);
            return;
        }
        if (holdsValue(access)) parseValue(type, node.initValue(fi));
    }

    // PROTO, EXTERNPROTO or ROUTE (already read as `id`).
    void parseScopedStatement(std::string_view id, const char *at)
    {
        if (id == "PROTO") parseProto(at);
        else if (id == "EXTERNPROTO") parseExternProto(at);
        else parseRoute(at);
    }

    void parseStatement(std::vector<NodePtr> &out)
    {
        const char *at = p_;
        std::string_view id = ident();
        if (id.empty()) {
            if (p_ < end_ && (*p_ == '}' || *p_ == ']')) fail(at, std::string("unexpected '") + *p_ + "'");
            fail(at, "expected a node or statement, found " + describe());
        }
        if (id == "PROTO" || id == "EXTERNPROTO" || id == "ROUTE") {
            parseScopedStatement(id, at);
            return;
        }
        if (x3d_ && parseX3dStatement(id, at)) return;
        if (NodePtr n = parseNodeFrom(id, at)) out.push_back(std::move(n));
    }

    // PROFILE, COMPONENT, UNIT, META, IMPORT, EXPORT (ISO/IEC 19776-2 §6): read; UNIT's
    // factors are applied when the file is read.
    bool parseX3dStatement(std::string_view id, const char *at)
    {
        if (id == "PROFILE" || id == "COMPONENT") {
            expectIdent("a name after " + std::string(id));
        } else if (id == "UNIT") {
            std::string category(expectIdent("a unit category"));
            std::string name(expectIdent("a unit name"));
            std::string why;
            if (const double factor = readDouble(); !setUnit(units_, category, factor, why))
                report(Severity::Warning, at, "UNIT " + category + " " + name + " is not applied (" + why + ")");
        } else if (id == "META") {
            std::string key, value;
            parseStringRaw(key);
            parseStringRaw(value);
        } else if (id == "IMPORT" || id == "EXPORT") {
            const std::string name(expectIdent("a node name after " + std::string(id)));
            std::string exported, as;
            if (id == "IMPORT") {
                expect('.');
                exported = std::string(expectIdent("an exported name"));
            }
            if (peekIdent("AS")) as = std::string(expectIdent("a name after AS"));
            const std::string why = id == "IMPORT" ? importNode(scope_->defs, name, exported, as)
                                                   : exportNode(scene_, scope_->defs, name, as);
            if (!why.empty()) report(Severity::Warning, at, why);
        } else {
            return false;
        }
        return true;
    }

    // Access keywords: VRML97's, and X3D's in an X3D world.
    bool parseAccess(std::string_view kw, Access &out) const
    {
        if (!x3d_ && kw != "eventIn" && kw != "eventOut" && kw != "field" && kw != "exposedField") return false;
        return parseX3dAccess(kw, out);
    }
    bool parseType(std::string_view name, FieldType &out) const
    {
        return x3d_ ? parseX3dFieldType(name, out) : parseFieldType(name, out);
    }

    // Next node or statement; inside a PROTO body also the '}' closing it.
    void recoverStatement(const char *errorStart, bool inBody = false)
    {
        recover(errorStart, inBody, false, [&](std::string_view id) {
            if (id == "DEF" || id == "USE" || isStatementKeyword(id)) return true;
            if (x3d_ && (id == "PROFILE" || id == "COMPONENT" || id == "UNIT" || id == "META" || id == "IMPORT" ||
                         id == "EXPORT"))
                return true;
            skip();
            return p_ < end_ && *p_ == '{' && (findStandardType(id) || scope_->findProto(id) || id == "Script");
        });
    }

    // -- PROTO ---------------------------------------------------------------------------

    std::vector<FieldInfo> parseInterface(bool external, Scope &bodyScope)
    {
        std::vector<FieldInfo> fields;
        expect('[');
        for (;;) {
            skip();
            if (p_ >= end_) fail(p_, "expected ']' to close the interface, found end of file");
            if (*p_ == ']') {
                ++p_;
                break;
            }
            const char *at = p_;
            // A bad declaration is reported and skipped; the rest of the interface is kept.
            try {
                parseDeclaration(external, bodyScope, fields);
            } catch (const ParseError &e) {
                report(Severity::Error, e.at, e.message);
                recoverInInterface(at);
            }
        }
        return fields;
    }

    void parseDeclaration(bool external, Scope &bodyScope, std::vector<FieldInfo> &fields)
    {
        const char *at = p_;
        std::string_view kw = ident();
        Access access;
        if (!parseAccess(kw, access))
            fail(at, "expected eventIn, eventOut, field or exposedField, found " +
                         (kw.empty() ? describe() : "'" + std::string(kw) + "'"));
        const char *typeAt = (skip(), p_);
        std::string_view typeName = expectIdent("a field type");
        FieldType type;
        if (!parseType(typeName, type)) fail(typeAt, "unknown field type '" + std::string(typeName) + "'");
        const char *nameAt = (skip(), p_);
        std::string name(expectIdent("a field name"));
        for (const FieldInfo &f : fields)
            if (f.name == name) fail(nameAt, "interface already has a field '" + name + "'; the first is kept");
        fields.push_back(FieldInfo{std::move(name), type, access, defaultValue(type)});
        if (!external && holdsValue(access)) {
            Scope *saved = scope_;
            scope_ = &bodyScope;
            try {
                parseValue(type, fields.back().defaultValue);
            } catch (...) {
                scope_ = saved;
                fields.back().defaultValue = defaultValue(type);
                throw;
            }
            scope_ = saved;
        }
    }

    void recoverInInterface(const char *errorStart)
    {
        recover(errorStart, true, true, isDeclarationKeyword);
    }

    void parseProto(const char *at)
    {
        const char *nameAt = (skip(), p_);
        std::string name(expectIdent("a PROTO name"));
        auto decl = std::make_shared<ProtoDecl>();
        decl->name = name;
        Scope body;
        body.parent = scope_;
        body.routes = &decl->routes;
        auto fields = parseInterface(false, body);
        body.proto = decl.get(); // IS only in the body, not in the interface's default values
        decl->interfaceType = std::make_shared<NodeType>(name, NodeKind::ProtoInstance, std::move(fields));
        expect('{');
        const std::size_t nodesBefore = scene_.allNodes.size();
        Scope *saved = scope_;
        scope_ = &body;
        try {
            for (;;) {
                skip();
                if (p_ >= end_) fail(p_, "expected '}' to close PROTO " + name + ", found end of file");
                if (*p_ == '}') {
                    ++p_;
                    break;
                }
                const char *st = p_;
                try {
                    parseStatement(decl->body);
                } catch (const ParseError &e) {
                    report(Severity::Error, e.at, e.message);
                    recoverStatement(st, true);
                }
            }
        } catch (...) {
            scope_ = saved;
            throw;
        }
        scope_ = saved;
        if (decl->body.empty()) report(Severity::Warning, at, "PROTO " + name + " has no nodes in its body");
        ctx_.protoDepth[decl.get()] = body.depth + 1;
        ctx_.protoNodeCount[decl.get()] = scene_.allNodes.size() - nodesBefore;
        declare(decl, nameAt);
    }

    void declare(const std::shared_ptr<ProtoDecl> &decl, const char *at)
    {
        auto &slot = scope_->protos[decl->name];
        if (slot) report(Severity::Warning, at, "PROTO " + decl->name + " declared again; the later one is used");
        slot = decl;
        if (scope_->parent == nullptr) scene_.protos.push_back(decl);
    }

    void parseExternProto(const char *at)
    {
        const char *nameAt = (skip(), p_);
        std::string name(expectIdent("an EXTERNPROTO name"));
        Scope dummy;
        auto fields = parseInterface(true, dummy);
        auto decl = std::make_shared<ProtoDecl>();
        decl->name = name;
        decl->external = true;
        FieldValue urls = std::vector<std::string>{};
        parseValue(FieldType::MFString, urls);
        decl->urls = std::get<std::vector<std::string>>(urls);
        decl->resolved = false;
        if (ctx_.options.loadExternProtos) resolveExtern(*decl, fields, at);
        decl->interfaceType = std::make_shared<NodeType>(name, NodeKind::ProtoInstance, std::move(fields));
        declare(decl, nameAt);
    }

    std::shared_ptr<Scene> library(const std::string &fileUrl, std::string &error)
    {
        auto it = ctx_.libraries.find(fileUrl);
        if (it != ctx_.libraries.end()) return it->second;
        if (std::find(ctx_.libraryChain.begin(), ctx_.libraryChain.end(), fileUrl) != ctx_.libraryChain.end() ||
            ctx_.libraryChain.size() >= static_cast<std::size_t>(ctx_.options.limits.maxInlineDepth)) {
            error = "EXTERNPROTO files refer to each other in a cycle";
            return nullptr;
        }
        std::string data;
        std::optional<BudgetCharge> held;
        if (!ctx_.fetch(fileUrl, data, error, held)) {
            ctx_.libraries[fileUrl] = nullptr;
            return nullptr;
        }
        auto lib = std::make_shared<Scene>();
        lib->url = fileUrl;
        lib->budget = ctx_.budget;
        ctx_.libraryChain.push_back(fileUrl);
        readInto(ctx_, *lib, data, fileUrl, inlineDepth_ + 1, true);
        ctx_.libraryChain.pop_back();
        ctx_.libraries[fileUrl] = lib;
        if (!lib->ok) error = "could not read " + fileUrl;
        return lib;
    }

    // Whether url names the file being read (a path spelt another way counts).
    bool isThisFile(const std::string &url) const
    {
        const std::string_view self = stripFragment(url_);
        if (url == self) return true;
        std::string a, b;
        struct stat sa {}, sb {};
        return localPath(url, a) && localPath(self, b) && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
               sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }

    void resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, const char *at)
    {
        // Every URL tried and why it failed: the first reason is often the telling one.
        std::string tried;
        std::string lastError;
        auto failed = [&](const std::string &u) {
            tried += (tried.empty() ? "" : "; ") + u + ": " + lastError;
        };
        std::size_t refused = 0;
        for (const std::string &u : decl.urls) {
            std::string full = resolveUrl(url_, u);
            std::string_view fragment;
            std::string fileUrl(stripFragment(full, &fragment));
            std::shared_ptr<const ProtoDecl> found;
            std::shared_ptr<Scene> lib;
            // A PROTO of this very file ("self.wrl#Name") is no cycle: it is the one
            // declared earlier, or else the one the read of this file as a library finds.
            const bool here = u.starts_with('#') || isThisFile(fileUrl);
            if (here) found = scope_->findProto(fragment);
            if (here && !found && u.starts_with('#')) {
                lastError = "no PROTO " + std::string(fragment) + " earlier in this file";
                failed(u);
                continue;
            }
            if (here && !found &&
                std::find(ctx_.libraryChain.begin(), ctx_.libraryChain.end(), fileUrl) != ctx_.libraryChain.end())
                return; // this is that read: the one that asked for it reports
            if (!found) {
                if (!mayFollow(url_, fileUrl)) {
                    report(Severity::Error, at, "EXTERNPROTO " + decl.name + ": " + refusedReference(fileUrl));
                    ++refused;
                    continue;
                }
                lib = library(fileUrl, lastError);
                if (!lib || !lib->ok) {
                    failed(u);
                    continue;
                }
                for (const auto &p : lib->protos)
                    if (fragment.empty() || p->name == fragment) {
                        found = p;
                        if (!fragment.empty()) break;
                        break;
                    }
                if (!found) {
                    lastError = fileUrl + " has no PROTO " + (fragment.empty() ? std::string() : std::string(fragment));
                    failed(u);
                    continue;
                }
            }
            if (!found->resolved) {
                lastError = "PROTO " + found->name + " in " + fileUrl + " is itself unresolved";
                failed(u);
                continue;
            }
            const NodeType &def = *found->interfaceType;
            std::vector<int> remap(def.fieldCount(), kNoField);
            for (std::size_t i = 0; i < fields.size(); ++i) {
                int j = def.find(fields[i].name);
                if (j == kNoField) {
                    report(Severity::Warning, at,
                           "EXTERNPROTO " + decl.name + ": field " + fields[i].name + " is not in " + found->name);
                    continue;
                }
                const FieldInfo &fd = def.field(static_cast<FieldIndex>(j));
                if (fd.type != fields[i].type) {
                    report(Severity::Warning, at, "EXTERNPROTO " + decl.name + ": field " + fields[i].name +
                                                      " has type " + std::string(fieldTypeName(fd.type)) + " in " +
                                                      found->name);
                    continue;
                }
                fields[i].defaultValue = fd.defaultValue;
                remap[static_cast<std::size_t>(j)] = static_cast<int>(i);
            }
            decl.body = found->body;
            decl.routes = found->routes;
            decl.is.clear();
            for (const IsMapping &m : found->is)
                if (remap[m.interfaceField] != kNoField)
                    decl.is.push_back({static_cast<FieldIndex>(remap[m.interfaceField]), m.inner, m.innerField});
            decl.resolvedUrl = full;
            decl.library = lib;
            decl.resolved = true;
            auto depth = ctx_.protoDepth.find(found.get());
            ctx_.protoDepth[&decl] = depth == ctx_.protoDepth.end() ? 1 : depth->second;
            if (auto count = ctx_.protoNodeCount.find(found.get()); count != ctx_.protoNodeCount.end())
                ctx_.protoNodeCount[&decl] = count->second;
            return;
        }
        if (refused == 0 || refused < decl.urls.size())
            report(Severity::Warning, at,
                   "EXTERNPROTO " + decl.name + " could not be loaded: " + (tried.empty() ? "no URL given" : tried));
    }

    NodePtr parseInstance(const std::shared_ptr<ProtoDecl> &decl, std::string_view defName, const char *at)
    {
        auto node = std::make_shared<Node>(decl->interfaceType);
        setup(node, defName, at);
        std::vector<bool> specified(node->fieldCount(), false);
        parseBody(node, &specified);
        finishInstance(node, decl, specified, at);
        return node;
    }

    void finishInstance(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified,
                        const char *at)
    {
        auto d = ctx_.protoDepth.find(decl.get());
        int depth = d == ctx_.protoDepth.end() ? 1 : d->second;
        if (depth > ctx_.options.limits.maxProtoDepth) {
            report(Severity::Error, at,
                   "PROTO " + decl->name + " nests instances deeper than " +
                       std::to_string(ctx_.options.limits.maxProtoDepth) + " levels; not expanded");
            node->setProtoInstance(std::make_unique<ProtoInstance>(ProtoInstance{decl, {}, {}, {}}));
            return;
        }
        scope_->depth = std::max(scope_->depth, depth);
        if (!decl->resolved) {
            node->setProtoInstance(std::make_unique<ProtoInstance>(ProtoInstance{decl, {}, {}, {}}));
            return;
        }
        const ReadLimits &lim = ctx_.options.limits;
        if (++ctx_.protoInstances > lim.maxProtoInstances || ctx_.protoNodes >= lim.maxProtoNodes) {
            if (!ctx_.instanceLimitReported)
                report(Severity::Error, at, "more PROTO instances than the limit (" + std::to_string(lim.maxProtoInstances) +
                                                " instances, " + std::to_string(lim.maxProtoNodes) + " nodes); the rest are not expanded");
            ctx_.instanceLimitReported = true;
            node->setProtoInstance(std::make_unique<ProtoInstance>(ProtoInstance{decl, {}, {}, {}}));
            return;
        }
        // An expansion copies the nodes its body was read with (nested expansions
        // included): one that cannot fit is refused before copying, at the least a node costs.
        if (auto count = ctx_.protoNodeCount.find(decl.get());
            count != ctx_.protoNodeCount.end() && !ctx_.budget->fits(count->second * (sizeof(Node) + 48)))
            ctx_.overBudget("PROTO expansions");
        std::size_t cloned = 0;
        if (!expand(*node, decl, specified, scene_.allNodes, lim.maxProtoNodes - ctx_.protoNodes, false, &cloned,
                    &ctx_)) {
            if (!ctx_.instanceLimitReported)
                report(Severity::Error, at, "PROTO expansions copy more than " + std::to_string(lim.maxProtoNodes) +
                                                " nodes; the rest are not expanded");
            ctx_.instanceLimitReported = true;
            ctx_.protoNodes = lim.maxProtoNodes;
        }
        ctx_.protoNodes += cloned;
    }

    // -- ROUTE -----------------------------------------------------------------------------

    void parseRoute(const char *at)
    {
        std::string from(expectIdent("a node name after ROUTE"));
        expect('.');
        std::string out(expectIdent("an eventOut name"));
        const char *toAt = (skip(), p_);
        if (ident() != "TO") fail(toAt, "expected TO in ROUTE, found " + describe());
        std::string to(expectIdent("a node name after TO"));
        expect('.');
        std::string in(expectIdent("an eventIn name"));
        Route route;
        const std::string why = checkRoute(scope_->defs, from, out, to, in, route);
        if (!why.empty()) {
            report(Severity::Warning, at, why);
            return;
        }
        scope_->routes->push_back(std::move(route));
    }

    // -- Inline ------------------------------------------------------------------------------

    void loadInline(Node &node, const char *at)
    {
        if (!ctx_.options.loadInlines || !node.sfBool(Inline::load)) return; // X3D: load FALSE waits
        const auto &urls = node.mfString(Inline::url);
        if (urls.empty()) return;
        if (inlineDepth_ + 1 > ctx_.options.limits.maxInlineDepth) {
            report(Severity::Warning, at,
                   "Inline nested deeper than " + std::to_string(ctx_.options.limits.maxInlineDepth) + " levels; not loaded");
            return;
        }
        if (ctx_.inlines >= ctx_.options.limits.maxInlines) {
            report(Severity::Warning, at,
                   "more Inline files than the limit of " + std::to_string(ctx_.options.limits.maxInlines) + "; not loaded");
            return;
        }
        std::string lastError, tried;
        for (const std::string &u : urls) {
            if (!lastError.empty()) tried += (tried.empty() ? "" : "; ") + lastError;
            lastError.clear();
            std::string full = resolveUrl(url_, u);
            std::string file(stripFragment(full));
            if (file == stripFragment(url_) ||
                std::find(ctx_.inlineChain.begin(), ctx_.inlineChain.end(), file) != ctx_.inlineChain.end()) {
                report(Severity::Warning, at, "Inline " + u + " includes itself (cycle); not loaded");
                return;
            }
            if (!mayFollow(url_, file)) {
                report(Severity::Error, at, "Inline: " + refusedReference(file));
                continue;
            }
            std::string data;
            std::optional<BudgetCharge> held;
            if (!ctx_.fetch(file, data, lastError, held)) continue;
            ++ctx_.inlines;
            auto sub = std::make_shared<Scene>();
            sub->url = file;
            sub->budget = ctx_.budget;
            ctx_.inlineChain.push_back(file);
            readInto(ctx_, *sub, data, file, inlineDepth_ + 1, true);
            ctx_.inlineChain.pop_back();
            if (!sub->ok) {
                lastError = "could not read " + file;
                continue;
            }
            node.setInlineScene(std::move(sub));
            return;
        }
        if (!lastError.empty()) tried += (tried.empty() ? "" : "; ") + lastError;
        if (!tried.empty()) report(Severity::Warning, at, "Inline not loaded: " + tried); // refusals said why
    }
};

// The XML reader's access to this reader's value syntax, Inlines and PROTO expansion.
class Host final : public ReaderHost {
public:
    Host(Context &ctx, Scene &scene, const std::string &url, int inlineDepth)
        : ctx_(ctx), scene_(scene), url_(url), inlineDepth_(inlineDepth), base_(ctx, scene, {}, url, inlineDepth, false)
    {
        top_.routes = &scene.routes;
        base_.hostScope(&top_);
    }
    const ReadOptions &options() const override { return ctx_.options; }
    void report(Diagnostic d) override { ctx_.diagnostics.push_back(std::move(d)); }
    bool parseValue(FieldType type, std::string_view text, FieldValue &out, std::string &error) override
    {
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        return p.parseValueText(type, out, error);
    }
    bool parseValuePrefix(FieldType type, std::string_view text, FieldValue &out, std::size_t &used,
                          std::string &error) override
    {
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        return p.parseValuePrefix(type, out, used, error);
    }
    bool parseList(FieldType type, std::string_view text, FieldValue &out, std::string &error) override
    {
        Parser p(ctx_, scene_, text, url_, inlineDepth_, false);
        p.bareList();
        return p.parseValueText(type, out, error);
    }
    void loadInline(Node &node) override
    {
        base_.hostPosition(node.line, node.column);
        base_.hostLoadInline(node);
    }
    void expand(const NodePtr &node, const std::shared_ptr<ProtoDecl> &decl, const std::vector<bool> &specified,
                std::uint32_t line, std::uint32_t column) override
    {
        base_.hostPosition(line, column);
        base_.hostExpand(node, decl, specified);
    }
    void setProtoDepth(const ProtoDecl &decl, int depth) override { ctx_.protoDepth[&decl] = depth; }
    int protoDepth(const ProtoDecl &decl) const override
    {
        auto it = ctx_.protoDepth.find(&decl);
        return it == ctx_.protoDepth.end() ? 1 : it->second;
    }
    void resolveExtern(ProtoDecl &decl, std::vector<FieldInfo> &fields, std::uint32_t line, std::uint32_t column) override
    {
        base_.hostPosition(line, column);
        base_.hostResolveExtern(decl, fields);
    }
    void charge(std::size_t bytes) override { ctx_.chargeSmall(bytes, "nodes"); }

private:
    Context &ctx_;
    Scene &scene_;
    const std::string &url_;
    int inlineDepth_;
    Scope top_;
    Parser base_;
};

// ---------------------------------------------------------------------------

// The words of a "#VRML <version> <encoding>" first line (ISO/IEC 14772-1 §4.2.2).
// Other readers take any run of blanks or tabs between the words and the encoding in
// any letter case, and so do we.
struct Header {
    bool vrml = false; // "#VRML" and a blank
    std::string_view version, encoding;
};

Header parseHeader(std::string_view line)
{
    Header h;
    if (!line.starts_with("#VRML")) return h;
    std::size_t i = 5;
    auto blanks = [&] {
        const std::size_t from = i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        return i > from;
    };
    auto word = [&] {
        const std::size_t from = i;
        while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
        return line.substr(from, i - from);
    };
    if (!blanks()) return h;
    h.vrml = true;
    h.version = word();
    blanks();
    h.encoding = word();
    return h;
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return (x | 32) == (y | 32); });
}

void readInto(Context &ctx, Scene &scene, std::string_view data, const std::string &url, int inlineDepth,
              bool requireHeader, bool releasable)
{
    auto fatal = [&](std::string message) {
        ctx.diagnostics.push_back({url, 1, 1, Severity::Error, std::move(message)});
        scene.ok = false;
    };
    ctx.checkCancel();
    std::string inflated;
    std::size_t inflatedCharge = 0;
    struct Release {
        LoadBudget &budget;
        const std::size_t &bytes;
        ~Release() { budget.release(bytes); }
    } releaseInflated{*ctx.budget, inflatedCharge};
    if (isGzip(data)) {
        std::string error;
        if (!gunzip(ctx, data, inflated, inflatedCharge, error)) {
            fatal(error);
            return;
        }
        data = inflated;
        releasable = false;
    }
    if (data.size() > ctx.options.limits.maxFileBytes) {
        fatal("world larger than the limit of " + std::to_string(ctx.options.limits.maxFileBytes) + " bytes");
        return;
    }
    std::string_view text = data;
    std::size_t start = 0;
    if (text.starts_with("\xEF\xBB\xBF")) start = 3;
    std::string_view head = text.substr(start, 256);
    const Header header = parseHeader(head.substr(0, head.find('\n')));
    bool x3d = false;
    if (header.vrml && header.version == "V2.0" && equalsNoCase(header.encoding, "utf8")) {
        std::size_t nl = text.find('\n', start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
    } else if (header.vrml && header.version.starts_with("V1.")) {
        if (header.version != "V1.0" || !equalsNoCase(header.encoding, "ascii")) {
            fatal("unsupported VRML 1.0 header '" + std::string(head.substr(0, head.find_first_of("\r\n"))) +
                  "' (#VRML V1.0 ascii)");
            return;
        }
        Host host(ctx, scene, url, inlineDepth);
        scene.ok = readVrml1(host, scene, text.substr(start), url);
        return;
    } else if (head.starts_with("#X3D")) {
        if (!isX3dClassicHeader(head)) {
            fatal("unsupported X3D header '" + std::string(head.substr(0, head.find_first_of("\r\n"))) +
                  "' (#X3D V3.0 to V4.0 utf8)");
            return;
        }
        std::size_t nl = text.find('\n', start);
        start = nl == std::string_view::npos ? text.size() : nl + 1;
        x3d = true;
        scene.x3d = true;
    } else if (looksLikeX3dXml(text.substr(start))) {
        scene.x3d = true;
        // Parsed where it lies when the text is ours to write: the inflated copy, or the
        // private mapping made writable (written pages are copied; the file is untouched).
        const bool inPlace = data.data() == inflated.data() ||
                             (releasable && mprotect(const_cast<char *>(data.data()), data.size(), PROT_READ | PROT_WRITE) == 0);
        Host host(ctx, scene, url, inlineDepth);
        scene.ok = readX3dXml(host, scene, text.substr(start), url, inPlace);
        return;
    } else if (header.vrml && header.version == "V2.0") {
        fatal("unsupported VRML encoding '" + std::string(header.encoding.substr(0, 40)) + "' (only utf8)");
        return;
    } else if (header.vrml && requireHeader) {
        fatal("unsupported VRML version '" + std::string(header.version.substr(0, 40)) +
              "' (only VRML97, #VRML V2.0 utf8)");
        return;
    } else if (requireHeader) {
        fatal("not a VRML file (no \"#VRML V2.0 utf8\" header)");
        return;
    }
    Parser parser(ctx, scene, text, url, inlineDepth, releasable);
    if (x3d) parser.setX3d();
    try {
        bool any = parser.parseFile(text.data() + start);
        applyUnits(scene.roots, parser.units());
        ctx.checkCancel(); // a cancelled load fails even when its last part was read whole
        scene.ok = any || parser.errors() == 0;
    } catch (LoadStopped &e) {
        if (e.file.empty()) {
            e.file = url;
            parser.whereNow(e.line, e.column);
        }
        throw;
    }
}

// Runs a whole load: passing the budget, a cancel or running out of memory anywhere
// (in an Inline too) fails it with one error.
template <class Read> void runLoad(Context &ctx, Scene &scene, Read read)
{
    try {
        read();
        return;
    } catch (const LoadStopped &e) {
        ctx.diagnostics.push_back({e.file.empty() ? scene.url : e.file, e.line, e.column, Severity::Error, e.message});
    } catch (const std::bad_alloc &) {
        ctx.diagnostics.push_back({scene.url, 0, 0, Severity::Error, "out of memory while reading the world; not loaded"});
    }
    scene.ok = false;
    scene.roots.clear();
    scene.routes.clear();
    scene.defs.clear();
    scene.protos.clear();
}

} // namespace

namespace {
// A scene and the state of its load, before anything is read.
struct Load {
    std::shared_ptr<Scene> scene = std::make_shared<Scene>();
    Context ctx;
    Load(const std::string &url, const ReadOptions &options) : ctx(options, scene->diagnostics, options.budget)
    {
        scene->url = url;
        scene->budget = ctx.budget;
        ctx.inlineChain.push_back(std::string(stripFragment(url)));
    }
};
} // namespace

std::shared_ptr<Scene> readString(std::string_view data, const std::string &url, const ReadOptions &options)
{
    Load load(url, options);
    runLoad(load.ctx, *load.scene, [&] { readInto(load.ctx, *load.scene, data, url, 0, options.requireHeader); });
    return load.scene;
}

namespace {
struct Mapping {
    void *addr = MAP_FAILED;
    std::size_t size = 0;
    ~Mapping()
    {
        if (addr != MAP_FAILED) munmap(addr, size);
    }
};

// Big local files are mapped rather than copied, so their pages can be dropped as read.
bool mapLarge(const std::string &pathOrUrl, Mapping &m)
{
    std::string path, error;
    if (!localPath(pathOrUrl, path)) return false;
    std::size_t size = 0;
    const int fd = openRegularFile(path, error, &size);
    if (fd < 0) return false; // readUrl says why
    if (size >= (4 << 20)) {
        m.size = size;
        m.addr = mmap(nullptr, m.size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m.addr != MAP_FAILED) madvise(m.addr, m.size, MADV_SEQUENTIAL);
    }
    close(fd);
    return m.addr != MAP_FAILED;
}
} // namespace

std::shared_ptr<Scene> readFile(const std::string &pathOrUrl, const ReadOptions &options)
{
    Load load(pathOrUrl, options);
    Scene &scene = *load.scene;
    runLoad(load.ctx, scene, [&] {
        Mapping mapping;
        if (mapLarge(pathOrUrl, mapping)) {
            readInto(load.ctx, scene, {static_cast<const char *>(mapping.addr), mapping.size}, pathOrUrl, 0,
                     options.requireHeader, true);
            return;
        }
        std::string data, error;
        std::optional<BudgetCharge> held;
        if (!load.ctx.fetch(pathOrUrl, data, error, held)) {
            scene.diagnostics.push_back({pathOrUrl, 0, 0, Severity::Error, error});
            return;
        }
        readInto(load.ctx, scene, data, pathOrUrl, 0, options.requireHeader);
    });
    return load.scene;
}

NodePtr instantiate(const std::shared_ptr<const ProtoDecl> &decl)
{
    if (!decl || !decl->interfaceType || !decl->resolved) return nullptr;
    auto node = std::make_shared<Node>(decl->interfaceType);
    std::vector<NodePtr> registry;
    expand(*node, decl, std::vector<bool>(node->fieldCount(), false), registry, ReadLimits{}.maxProtoNodes, false);
    return node;
}

bool setProtoField(Node &instance, FieldIndex i, const FieldValue &value)
{
    if (i >= instance.fieldCount() || instance.get(i).index() != value.index()) return false;
    assignField(instance, i, value, true);
    return true;
}

} // namespace vistaro::vrml
