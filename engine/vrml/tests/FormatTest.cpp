// Headers, encodings and gzip: VRML97 and X3D are read, everything else gets a clear error.
#include "TestWorld.h"

#include <zlib.h>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

std::string gzip(const std::string &text)
{
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, text.size()) + 32, '\0');
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    zs.avail_in = static_cast<uInt>(text.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

struct HeaderCase {
    const char *text;
    bool ok;
    const char *message; // expected in the first diagnostic when !ok
};

class Headers : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(Headers, AreRecognised)
{
    const HeaderCase &c = GetParam();
    auto scene = readString(c.text, "h.wrl");
    EXPECT_EQ(scene->ok, c.ok) << c.text << "\n" << allMessages(*scene);
    if (!c.ok) {
        ASSERT_FALSE(scene->diagnostics.empty());
        EXPECT_NE(scene->diagnostics[0].message.find(c.message), std::string::npos) << allMessages(*scene);
        EXPECT_TRUE(scene->roots.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, Headers,
    ::testing::Values(HeaderCase{"#VRML V2.0 utf8\nShape {}", true, ""},
                      HeaderCase{"#VRML V2.0 utf8 exported by something\r\nShape {}", true, ""},
                      HeaderCase{"\xEF\xBB\xBF#VRML V2.0 utf8\nShape {}", true, ""},
                      HeaderCase{"#VRML V2.0 utf8", true, ""},
                      HeaderCase{"#VRML V1.0 ascii\nSeparator {}", true, ""},
                      HeaderCase{"#X3D V3.0 utf8\nShape {}", true, ""},
                      HeaderCase{"#X3D V5.0 utf8\nShape {}", false, "unsupported X3D header"},
                      HeaderCase{"<?xml version=\"1.0\"?>\n<X3D profile='Immersive'><Scene/></X3D>", true, ""},
                      // Other readers' suites take any blanks between the words and any case of utf8.
                      HeaderCase{"#VRML    V2.0 utf8\nShape {}", true, ""},
                      HeaderCase{"#VRML\tV2.0\t\tutf8\nShape {}", true, ""},
                      HeaderCase{"#VRML V2.0 UTF8\nShape {}", true, ""},
                      HeaderCase{"#VRML \t V2.0  Utf8 exported\nShape {}", true, ""},
                      HeaderCase{"#VRML  V1.0 ascii\nSeparator {}", true, ""},
                      HeaderCase{"#VRML V1.0 utf8\nSeparator {}", false, "unsupported VRML 1.0 header"},
                      HeaderCase{"#VRML V3.0 utf8\nShape {}", false, "unsupported VRML version 'V3.0'"},
                      HeaderCase{"#VRML V2.0 utf-8\nShape {}", false, "unsupported VRML encoding 'utf-8'"},
                      HeaderCase{"#VRMLV2.0 utf8\nShape {}", false, "not a VRML file"},
                      HeaderCase{"#VRML V2.0 ascii\n", false, "unsupported VRML encoding"},
                      HeaderCase{"#VRML V2.0", false, "unsupported VRML encoding"},
                      HeaderCase{"Shape {}", false, "not a VRML file"}, HeaderCase{"", false, "not a VRML file"},
                      HeaderCase{"\x89PNG\r\n\x1a\n", false, "not a VRML file"},
                      HeaderCase{"<?xml version=\"1.0\"?><svg/>", false, "not a VRML file"}));

TEST(Format, NothingReadableFailsButPartialWorldsSucceed)
{
    EXPECT_FALSE(readString("#VRML V2.0 utf8\n}}} 1 2 3 ]", "x.wrl")->ok);
    EXPECT_TRUE(readString("#VRML V2.0 utf8\nShape {} }}}", "x.wrl")->ok);
    auto missing = readFile("/nonexistent/dir/world.wrl");
    EXPECT_FALSE(missing->ok);
    ASSERT_EQ(missing->diagnostics.size(), 1u);
    EXPECT_NE(missing->diagnostics[0].message.find("cannot open"), std::string::npos);
    // A folder opens like a file but has no text: an error, not an attempt to hold its "size".
    TempDir dir;
    auto folder = readFile(dir.path());
    EXPECT_FALSE(folder->ok);
    ASSERT_EQ(folder->diagnostics.size(), 1u);
    EXPECT_NE(folder->diagnostics[0].message.find("it is a folder"), std::string::npos) << allMessages(*folder);
}

TEST(Format, GzipIsDetectedByContent)
{
    TempDir dir;
    std::string text = "#VRML V2.0 utf8\nDEF B Box { size 1 2 3 }\n";
    std::string z = gzip(text);
    for (const char *name : {"w.wrz", "w.wrl.gz", "w.wrl"}) {
        auto scene = readFile(dir.write(name, z));
        ASSERT_TRUE(scene->ok) << name << allMessages(*scene);
        EXPECT_EQ(scene->findDef("B")->sfVec3f(Box::size), (Vec3f{1, 2, 3})) << name;
    }
    auto concatenated = readString(gzip("#VRML V2.0 utf8\nBox {}\n") + gzip("Sphere {}\n"), "c.wrz");
    EXPECT_EQ(concatenated->roots.size(), 2u) << allMessages(*concatenated);
}

TEST(Format, BrokenGzipIsAnError)
{
    std::string z = gzip("#VRML V2.0 utf8\nBox {}\n" + std::string(5000, ' '));
    auto truncated = readString(z.substr(0, z.size() / 2), "t.wrz");
    EXPECT_FALSE(truncated->ok);
    EXPECT_TRUE(hasMessage(*truncated, "gzip")) << allMessages(*truncated);
    std::string corrupt = z;
    for (std::size_t i = 12; i < corrupt.size(); i += 3) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    EXPECT_FALSE(readString(corrupt, "c.wrz")->ok);
}

TEST(Format, BigFilesReadFromDiskLikeFromMemory)
{
    // Files of 4 MB and more are mapped and released while read.
    std::string text = "#VRML V2.0 utf8\nShape { geometry PointSet { coord Coordinate { point [\n";
    for (int i = 0; i < 700000; ++i) text += std::to_string(i) + " 0.5 -" + std::to_string(i % 977) + ",\n";
    text += "] } } }\nDEF Last Viewpoint {}\n";
    ASSERT_GT(text.size(), 8u << 20);
    TempDir dir;
    auto scene = readFile(dir.write("big.wrl", text));
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_TRUE(scene->findDef("Last"));
    const Node *coord = scene->roots.at(0)->sfNodeConcrete(Shape::geometry)->sfNodeConcrete(PointSet::coord);
    const auto &pts = coord->mfVec3f(Coordinate::point);
    ASSERT_EQ(pts.size(), 700000u);
    EXPECT_EQ(pts[699999], (Vec3f{699999, 0.5f, -static_cast<float>(699999 % 977)}));
}

TEST(Format, HeaderlessTextWhenAsked)
{
    ReadOptions options;
    options.requireHeader = false;
    auto scene = readString("Transform { children Shape {} }", "string", options);
    EXPECT_TRUE(scene->ok);
    EXPECT_EQ(scene->roots.size(), 1u);
}

} // namespace

namespace {
// UTF-8 (BMP and beyond) as UTF-16 with a byte-order mark.
std::string utf16(const std::u32string &text, bool little)
{
    std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
    auto put = [&](char16_t u) {
        const char lo = char(u & 0xff), hi = char(u >> 8);
        out += little ? lo : hi;
        out += little ? hi : lo;
    };
    for (char32_t c : text) {
        if (c < 0x10000) put(char16_t(c));
        else {
            put(char16_t(0xd800 + ((c - 0x10000) >> 10)));
            put(char16_t(0xdc00 + ((c - 0x10000) & 0x3ff)));
        }
    }
    return out;
}
} // namespace

TEST(Format, Utf16TextIsReadAsUtf8)
{
    const std::u32string title = U"Žluťoučký kůň 日本 \U0001F600";
    const std::string expected = "Žluťoučký kůň 日本 \xF0\x9F\x98\x80";
    const std::u32string classic = U"#VRML V2.0 utf8\nDEF W WorldInfo { title \"" + title + U"\" }\n";
    const std::u32string xml = U"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<X3D><Scene><WorldInfo DEF='W' title='" +
                               title + U"'/></Scene></X3D>\n";
    for (bool little : {true, false})
        for (const std::u32string *text : {&classic, &xml})
            for (bool zipped : {false, true}) {
                const std::string bytes = zipped ? gzip(utf16(*text, little)) : utf16(*text, little);
                auto scene = readString(bytes, text == &xml ? "w.x3d" : "w.wrl");
                const std::string what = std::string(little ? "LE " : "BE ") + (text == &xml ? "xml" : "classic") +
                                         (zipped ? " gzip" : "");
                ASSERT_TRUE(scene->ok) << what << allMessages(*scene);
                ASSERT_TRUE(scene->findDef("W")) << what;
                EXPECT_EQ(scene->findDef("W")->sfString(WorldInfo::title), expected) << what;
            }
    // A lone surrogate cannot be kept; the rest of the text still reads.
    std::string lone = utf16(U"#VRML V2.0 utf8\nDEF W WorldInfo { title \"a?b\" }\n", true);
    const std::size_t q = lone.find('?');
    lone[q] = '\x00';
    lone[q + 1] = '\xD8';
    auto scene = readString(lone, "lone.wrl");
    ASSERT_TRUE(scene->ok) << allMessages(*scene);
    EXPECT_EQ(scene->findDef("W")->sfString(WorldInfo::title), "a\xEF\xBF\xBD" "b");
}
