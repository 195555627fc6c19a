// Big number arrays (read a block at a time, and split between threads) against
// std::from_chars on the same text, element boundaries at the end of the text, and
// error positions, comments and warnings deep inside arrays.
#include "TestWorld.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

FieldValue readArray(const std::string &type, const std::string &values, std::shared_ptr<Scene> &scene)
{
    return readScriptField(type, "[" + values + "]", scene);
}

std::vector<float> flatten(const FieldValue &v)
{
    std::vector<float> r;
    if (auto *a = std::get_if<std::vector<float>>(&v)) r = *a;
    if (auto *a = std::get_if<std::vector<Vec2f>>(&v))
        for (const Vec2f &e : *a) r.insert(r.end(), {e.x, e.y});
    if (auto *a = std::get_if<std::vector<Vec3f>>(&v))
        for (const Vec3f &e : *a) r.insert(r.end(), {e.x, e.y, e.z});
    if (auto *a = std::get_if<std::vector<ColorRGB>>(&v))
        for (const ColorRGB &e : *a) r.insert(r.end(), {e.r, e.g, e.b});
    if (auto *a = std::get_if<std::vector<Rotation>>(&v))
        for (const Rotation &e : *a) r.insert(r.end(), {e.x, e.y, e.z, e.angle});
    return r;
}

// Decimal text of many shapes: short mantissas with up to 9 decimals (around the 2^24
// limit too), long mantissas, exact halfway points between floats, exponents.
std::string randomFloat(std::mt19937 &rng)
{
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::string sign = pick(4) == 0 ? "-" : (pick(40) == 0 ? "+" : "");
    char buf[96];
    switch (pick(6)) {
    case 0:
    case 1: { // m / 10^k
        std::uint32_t m = pick(3) == 0 ? (1u << 24) - 64 + pick(128) : pick(1u << 24);
        int k = static_cast<int>(pick(10));
        std::string d = std::to_string(m);
        if (static_cast<int>(d.size()) <= k) d.insert(0, static_cast<std::size_t>(k) + 1 - d.size(), '0');
        if (k > 0) d.insert(d.size() - static_cast<std::size_t>(k), ".");
        if (k > 0 && d[0] == '0' && pick(3) == 0) d.erase(0, 1);        // ".25"
        if (k == 0 && pick(5) == 0) d += ".";                            // "3."
        if (pick(10) == 0) d.insert(0, std::string(pick(3) + 1, '0'));  // leading zeros
        return sign + d;
    }
    case 2: { // long mantissa
        std::string d;
        for (std::uint32_t i = 0, n = 8 + pick(12); i < n; ++i) d += static_cast<char>('0' + pick(10));
        d.insert(pick(static_cast<std::uint32_t>(d.size())) + 1, ".");
        return sign + d;
    }
    case 3: { // exactly halfway between two floats: ties go to even
        float f = std::ldexp(static_cast<float>(pick((1u << 24) - 1) + 1), static_cast<int>(pick(60)) - 40);
        double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, INFINITY))) / 2;
        std::snprintf(buf, sizeof buf, "%.60g", mid);
        return sign + buf;
    }
    case 4: // exponent forms
        std::snprintf(buf, sizeof buf, pick(2) ? "%.*e" : "%.*E", static_cast<int>(pick(9)),
                      std::ldexp(static_cast<double>(pick(1u << 30)), static_cast<int>(pick(160)) - 110));
        return sign + buf;
    default: // what exporters write
        std::snprintf(buf, sizeof buf, "%.6g", std::ldexp(static_cast<double>(pick(1u << 20)), static_cast<int>(pick(30)) - 25));
        return sign + buf;
    }
}

std::string randomSeparator(std::mt19937 &rng)
{
    static const char *const seps[] = {" ", ", ", ",\n", "\n", "\t", ",", "   \n      ", " # 1 2 ] }\n", "\r\n"};
    std::uint32_t r = rng() % 40;
    return seps[r < 32 ? r % 4 : r % 9];
}

float fromChars(const std::string &t)
{
    float f = NAN;
    const char *s = t.data() + (t[0] == '+');
    auto r = std::from_chars(s, t.data() + t.size(), f);
    EXPECT_EQ(r.ptr, t.data() + t.size()) << t;
    return f;
}

TEST(NumberArrays, FloatsMatchFromCharsBitForBit)
{
    std::mt19937 rng(20240611);
    std::vector<std::string> texts;
    std::string values;
    for (int i = 0; i < 240000; ++i) {
        texts.push_back(randomFloat(rng));
        values += texts.back() + randomSeparator(rng);
    }
    for (const char *type : {"MFFloat", "MFVec2f", "MFVec3f", "MFColor", "MFRotation"}) {
        std::shared_ptr<Scene> scene;
        std::vector<float> got = flatten(readArray(type, values, scene));
        EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
        ASSERT_EQ(got.size(), texts.size()) << type;
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            float want = fromChars(texts[i]);
            if (std::bit_cast<std::uint32_t>(got[i]) != std::bit_cast<std::uint32_t>(want) && ++wrong <= 5)
                ADD_FAILURE() << type << ": '" << texts[i] << "' read as " << got[i] << ", not " << want;
        }
        EXPECT_EQ(wrong, 0u) << type;
    }
}

TEST(NumberArrays, IntegersMatchFromChars)
{
    std::mt19937 rng(7);
    std::vector<std::int32_t> want;
    std::string values;
    for (int i = 0; i < 200000; ++i) {
        std::int64_t v;
        switch (rng() % 5) {
        case 0: v = -1; break;
        case 1: v = static_cast<std::int64_t>(rng() % 1000) - 500; break;
        case 2: v = static_cast<std::int64_t>(rng() % 100000000); break; // up to 8 digits
        default: v = static_cast<std::int32_t>(rng()); break;          // up to 10 digits
        }
        std::string t = (v >= 0 && rng() % 50 == 0 ? "+" : "") + std::to_string(v);
        if (rng() % 50 == 0) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "0x%X", static_cast<std::uint32_t>(v));
            t = buf;
        }
        std::int64_t parsed = 0;
        const char *s = t.data() + (t[0] == '+'), *e = t.data() + t.size();
        if (t.starts_with("0x")) std::from_chars(s + 2, e, parsed, 16);
        else std::from_chars(s, e, parsed);
        want.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(parsed)));
        values += t + randomSeparator(rng);
    }
    std::shared_ptr<Scene> scene;
    FieldValue v = readArray("MFInt32", values, scene);
    EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
    EXPECT_EQ(std::get<std::vector<std::int32_t>>(v), want);
}

TEST(NumberArrays, ElementsNearTheEndOfTheText)
{
    // The block reader leaves the last bytes of the text to the per-value path; every
    // array length puts that hand-over at another place within an element.
    for (int n = 0; n < 120; ++n) {
        std::string values;
        std::vector<float> want;
        for (int i = 0; i < n; ++i) {
            values += std::to_string(i) + ".5 -" + std::to_string(i % 7) + " 0." + std::to_string(i % 10) + ",";
            want.insert(want.end(), {static_cast<float>(i) + 0.5f, -static_cast<float>(i % 7), static_cast<float>(i % 10) / 10});
        }
        std::shared_ptr<Scene> scene;
        EXPECT_EQ(flatten(readArray("MFVec3f", values, scene)), want) << n;
        EXPECT_TRUE(scene->diagnostics.empty()) << n << allMessages(*scene);
    }
}

TEST(NumberArrays, ErrorsDeepInsideKeepTheirPosition)
{
    struct Case {
        const char *type, *bad, *message;
        std::uint32_t column;
    };
    const Case cases[] = {
        {"MFVec3f", "4 x 5", "expected a number, found 'x'", 9},
        {"MFVec3f", "4 5 ", "expected a number, found ']'", 11}, // the array ends mid-element
        {"MFFloat", "1.2.3", "malformed number 1.2.", 7},
        {"MFFloat", "-1-2", "malformed number -1-", 7},
        {"MFRotation", "0 1 0 1e", "malformed number exponent", 13},
        {"MFInt32", "7.5", "expected an integer, found a fractional number", 7},
        {"MFInt32", "12-3", "malformed integer", 7},
    };
    // 3000 lines are read by one thread; 150000 (2 MB) are split between threads.
    for (std::uint32_t lines : {3000u, 150000u})
        for (const Case &c : cases) {
            // Line 1 is the header; the array starts on line 2 and the bad value follows
            // the good lines, after 6 columns of indentation, with more good lines after it.
            std::string values = "\n";
            for (std::uint32_t i = 0; i < lines; ++i) values += "  " + std::to_string(i) + " 2 3 4\n";
            values += "      " + std::string(c.bad);
            if (c.bad[std::strlen(c.bad) - 1] != ' ')
                for (int i = 0; i < 100; ++i) values += " 5 6 7 8\n";
            std::shared_ptr<Scene> scene;
            readArray(c.type, values, scene);
            ASSERT_FALSE(scene->diagnostics.empty()) << c.type << " " << c.bad;
            const Diagnostic &d = scene->diagnostics[0];
            EXPECT_TRUE(d.message.starts_with(c.message)) << allMessages(*scene);
            EXPECT_EQ(d.line, lines + 3) << c.bad;
            EXPECT_EQ(d.column, c.column) << c.bad << ": " << allMessages(*scene);
        }
}

TEST(NumberArrays, BigArraysWithCommentsAndWarnings)
{
    // Arrays big enough to be split between threads, with what only the one-thread
    // reader handles somewhere inside: a comment (holding a ']'), an integer beyond 32
    // bits (a warning on its line). Values and diagnostics are those of a small array.
    const std::uint32_t lines = 200000;
    for (const char *odd : {"# a comment ] with a bracket\n", "4294967297\n"}) {
        std::string values;
        std::vector<std::int32_t> want;
        for (std::uint32_t i = 0; i < lines; ++i) {
            if (i == lines / 2) {
                values += odd;
                if (odd[0] != '#') want.push_back(1);
            }
            values += std::to_string(i) + " -1\n";
            want.insert(want.end(), {static_cast<std::int32_t>(i), -1});
        }
        std::shared_ptr<Scene> scene;
        FieldValue v = readArray("MFInt32", values, scene);
        EXPECT_EQ(std::get<std::vector<std::int32_t>>(v), want) << odd;
        if (odd[0] == '#') {
            EXPECT_TRUE(scene->diagnostics.empty()) << allMessages(*scene);
        } else {
            ASSERT_EQ(scene->diagnostics.size(), 1u) << allMessages(*scene);
            EXPECT_EQ(scene->diagnostics[0].line, lines / 2 + 2); // the array starts on line 2
            EXPECT_EQ(scene->diagnostics[0].message, "integer out of 32-bit range");
        }
    }
}

TEST(NumberArrays, MappedFileReadsLikeText)
{
    // A file this big is mapped and its text given back while the arrays are read
    // between threads; what follows the arrays must still read.
    std::string text = "#VRML V2.0 utf8\nShape { geometry IndexedFaceSet {\n coord Coordinate { point [\n";
    const int n = 400;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i)
            text += std::to_string(i) + "." + std::to_string(j % 10) + " " + std::to_string((i * j) % 97) + ".25 -" +
                    std::to_string(j) + ",\n";
    text += "] }\n coordIndex [\n";
    for (int k = 0; k + n + 1 < n * n; ++k)
        text += std::to_string(k) + " " + std::to_string(k + n) + " " + std::to_string(k + 1) + " -1\n";
    text += "] } }\nDEF After Transform { translation 1 2 3 }\n";
    ASSERT_GT(text.size(), 4u << 20);
    TempDir dir;
    auto mapped = readFile(dir.write("big.wrl", text));
    auto inMemory = readString(text, "big.wrl");
    ASSERT_TRUE(mapped->ok) << allMessages(*mapped);
    EXPECT_TRUE(mapped->diagnostics.empty()) << allMessages(*mapped);
    const Node &shape = *mapped->roots.at(0);
    const Node &faces = *shape.sfNode(Shape::geometry);
    const Node &faces2 = *inMemory->roots.at(0)->sfNode(Shape::geometry);
    EXPECT_EQ(faces.mfInt32(IndexedFaceSet::coordIndex), faces2.mfInt32(IndexedFaceSet::coordIndex));
    EXPECT_EQ(faces.mfInt32(IndexedFaceSet::coordIndex).size(), std::size_t(n * n - n - 1) * 4);
    const auto &points = faces.sfNode(IndexedFaceSet::coord)->mfVec3f(Coordinate::point);
    const auto &points2 = faces2.sfNode(IndexedFaceSet::coord)->mfVec3f(Coordinate::point);
    ASSERT_EQ(points.size(), std::size_t(n * n));
    EXPECT_EQ(0, std::memcmp(points.data(), points2.data(), points.size() * sizeof(Vec3f)));
    EXPECT_EQ(points[n + 3].x, 3.1f);
    ASSERT_TRUE(mapped->findDef("After"));
    EXPECT_EQ(mapped->findDef("After")->sfVec3f(Transform::translation).z, 3.0f);
}

TEST(NumberArrays, ThreadsReadLikeOneThread)
{
    // Random big arrays of every number type, now and then with a token the threads
    // leave to the one-thread reader (or that ends the array early): values,
    // diagnostics and what follows the array must be the same either way.
    static const char *const odd[] = {"x", "1.2.3", "]", "\"s\"", "{", "4294967297", "# c ] }\n", "1e", "0x", "+", "-"};
    static const char *const types[] = {"MFInt32", "MFFloat", "MFVec2f", "MFVec3f", "MFColor", "MFRotation"};
    static const char *const seps[] = {" ", ",", ", ", "\n", "\t", "\r\n", "  ,\n  "};
    std::mt19937 rng(99);
    auto summary = [](const Scene &scene) {
        std::string s = allMessages(scene) + "roots " + std::to_string(scene.roots.size()) + "\n";
        const FieldValue v = scriptValue(scene);
        if (auto *a = std::get_if<std::vector<std::int32_t>>(&v))
            s.append(reinterpret_cast<const char *>(a->data()), a->size() * sizeof(std::int32_t));
        for (float f : flatten(v)) s.append(reinterpret_cast<const char *>(&f), sizeof f);
        return s;
    };
    std::size_t split = 0;
    for (int round = 0; round < 36; ++round) {
        const char *type = types[round % 6];
        const bool ints = round % 6 == 0;
        const std::uint32_t oddOnes = round < 12 ? 0 : rng() % 3;
        std::string values;
        std::vector<std::size_t> oddAt;
        for (std::uint32_t k = 0; k < oddOnes; ++k) oddAt.push_back(rng() % 100000);
        const std::size_t perElement[] = {1, 1, 2, 3, 3, 4};
        const std::size_t limit = (1u << 20) + rng() % 4096;
        for (std::size_t i = 0; values.size() < limit || i % perElement[round % 6]; ++i) {
            for (std::size_t at : oddAt)
                if (at == i) values += std::string(odd[rng() % std::size(odd)]) + " ";
            if (ints) values += rng() % 10 == 0 ? "-1" : std::to_string(static_cast<std::int32_t>(rng() % 2000000) - 1000);
            else values += randomFloat(rng);
            values += seps[rng() % std::size(seps)];
        }
        const std::string text = "#VRML V2.0 utf8\nDEF S Script { field " + std::string(type) + " v [" + values +
                                 "] }\nDEF T Transform { translation 1 2 3 }\n";
        ReadOptions one;
        one.threads = false;
        const std::string threaded = summary(*readString(text, "t.wrl")), single = summary(*readString(text, "t.wrl", one));
        EXPECT_EQ(threaded.size(), single.size()) << type << " round " << round;
        EXPECT_TRUE(threaded == single) << type << " round " << round;
        split += oddOnes == 0;
    }
    EXPECT_GT(split, 0u);
}

} // namespace
