#include "vrml/detail/read/NumberArrays.h"

#include "vrml/detail/read/Parser.h"
#include "vrml/Parallel.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vistaro::vrml::read {

namespace {

// Big number arrays are read by several threads, each from a separator to the next
// chosen split. A first pass over growing windows of the text finds the closing
// bracket and counts the tokens of every part, so each knows where its numbers go.
// Mapped text is given back part by part in both passes, so that a big array never
// holds all its text in memory.
// Only an array that every part reads cleanly to its end is taken; comments,
// errors, warnings and anything but one number per token leave it to the reader
// above, which then reports them as usual.
constexpr std::size_t kParallelBytes = 256 << 10; // at least, per thread

// One part of a big array, read on a worker thread; any warning leaves the array to the
// reader above.
class PartReader final : public Lexer {
public:
    PartReader(const Context &ctx, std::string_view text, const char *from) : Lexer(text), ctx_(ctx) { p_ = from; }
    bool warned = false;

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

private:
    void warn(const char *, std::string) override { warned = true; }
    const Context &ctx_;
};

} // namespace

// The MF values but MFNode; v holds the type's default or an earlier value.
void Parser::parseArray(FieldType t, FieldValue &v)
{
    switch (t) {
    case FieldType::MFColor:
        parseMF(std::get<std::vector<ColorRGB>>(v), [this](ColorRGB &c) {
            c.r = floatValue(), c.g = floatValue(), c.b = floatValue();
        });
        break;
    case FieldType::MFFloat: parseMF(std::get<std::vector<float>>(v), [this](float &f) { f = floatValue(); }); break;
    case FieldType::MFInt32:
        parseMF(std::get<std::vector<std::int32_t>>(v), [this](std::int32_t &i) { i = intValue(); });
        break;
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
    default: break; // single values and MFNode: parseValue
    }
}

template <class T, class Elem> void Parser::parseMF(std::vector<T> &out, Elem elem)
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
            pages_.readTo(p_);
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
template <class T> std::size_t Parser::blockElements(std::vector<T> &out, const char *start, const char *&close)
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
        pages_.readTo(p_);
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


// bare: the array is the rest of the text, with no closing bracket (XML attributes).
template <class T> bool Parser::parallelNumbers(std::vector<T> &out, bool bare)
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
            pages_.drop(part.begin, part.stop);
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
        PartReader part(ctx_, std::string_view(begin_, static_cast<std::size_t>(parts[w].end - begin_)), parts[w].begin);
        bool ok = false;
        try {
            ok = part.numbersInto(numbers + offset[w], parts[w].tokens);
        } catch (const ParseError &) {
        }
        if (!ok || part.warned) clean = false;
        pages_.drop(parts[w].begin, parts[w].end);
    });
    if (!clean) {
        out.clear();
        p_ = from;
        return false;
    }
    p_ = bare ? end_ : close + 1;
    pages_.readTo(p_);
    return true;
}

// Big arrays grow by an estimate of what is left (text to the closing bracket over
// the text per element) instead of doubling: less copying, less peak memory.
// `read`: elements in the text from start to p_; `needed`: room wanted at least.
template <class T>
void Parser::grow(std::vector<T> &out, std::size_t read, std::size_t needed, const char *start,
                  const char *&close)
{
    pages_.readTo(p_);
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

template <class T> double Parser::textPerElement(const char *at, std::ptrdiff_t bytes) const
{
    std::size_t numbers = 0;
    for (const char *b = at; b < at + bytes; b += kBlock) {
        const std::uint64_t sep = classifyBlock(b).separator;
        numbers += bitCount(~sep & (sep << 1));
    }
    return numbers ? static_cast<double>(bytes) * NumberElement<T>::K / static_cast<double>(numbers) : 0.0;
}

} // namespace vistaro::vrml::read
