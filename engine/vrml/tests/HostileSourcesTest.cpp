// Files that never end, never answer, or grow without bound, given as the world, an
// Inline or an EXTERNPROTO: each ends in its clear error, without a huge allocation
// (the process runs under an address-space cap) and without blocking.
#include "TestWorld.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <functional>

using namespace vistaro::vrml;
using namespace vistaro::vrml::test;

namespace {

constexpr std::size_t kBudget = 64u << 20;

// A few times the budget: far less than what any case would take unchecked.
class AddressSpaceCap : public ::testing::Environment {
public:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__)
        return; // the sanitizer's shadow memory alone passes any such cap
#endif
        rlimit cap{std::size_t(1) << 30, std::size_t(1) << 30};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
    }
};
const auto *const kCap = ::testing::AddGlobalTestEnvironment(new AddressSpaceCap);

// A PointSet of `bytes` bytes of zeros, gzipped as it is made (about 1000:1).
std::string gzipBomb(std::size_t bytes)
{
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::string out;
    auto put = [&](const std::string &in, int flush) {
        zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        zs.avail_in = static_cast<uInt>(in.size());
        do {
            char buf[1 << 16];
            zs.next_out = reinterpret_cast<Bytef *>(buf);
            zs.avail_out = sizeof buf;
            deflate(&zs, flush);
            out.append(buf, sizeof buf - zs.avail_out);
        } while (zs.avail_out == 0);
    };
    put("#VRML V2.0 utf8\nShape { geometry PointSet { coord Coordinate { point [\n", Z_NO_FLUSH);
    std::string zeros;
    for (int i = 0; i < (1 << 18); ++i) zeros += "0 ";
    for (std::size_t n = 0; n < bytes; n += zeros.size()) put(zeros, Z_NO_FLUSH);
    put("] } } }\n", Z_FINISH);
    deflateEnd(&zs);
    return out;
}

// Each level holds two instances of the one before: 2^40 nodes if nothing stops it.
std::string exponentialProtos()
{
    std::string s = "#VRML V2.0 utf8\nPROTO P0 [] { Group {} }\n";
    for (int i = 1; i <= 30; ++i)
        s += "PROTO P" + std::to_string(i) + " [] { Group { children [ P" + std::to_string(i - 1) + " {} P" +
             std::to_string(i - 1) + " {} ] } }\n";
    return s + "EXTERNPROTO X [] \"#P30\"\nX {}\n";
}

struct Source {
    const char *name;
    std::function<std::string(TempDir &)> make; // the source's path
    const char *message;                        // in the diagnostics
    bool failsTheLoad;                          // as an Inline or EXTERNPROTO too
};

const Source kSources[] = {
    {"DevZero", [](TempDir &) { return std::string("/dev/zero"); }, "not a regular file", false},
    {"DevUrandom", [](TempDir &) { return std::string("/dev/urandom"); }, "not a regular file", false},
    {"Fifo",
     [](TempDir &dir) {
         const std::string p = dir.path("pipe.wrl");
         EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
         return p;
     },
     "not a regular file", false},
    {"Folder",
     [](TempDir &dir) {
         std::filesystem::create_directories(dir.path("folder.wrl"));
         return dir.path("folder.wrl");
     },
     "it is a folder", false},
    {"SparseBigFile",
     [](TempDir &dir) {
         const std::string p = dir.path("sparse.wrl");
         const int fd = open(p.c_str(), O_CREAT | O_WRONLY, 0600);
         EXPECT_EQ(ftruncate(fd, off_t(3) << 30), 0);
         close(fd);
         return p;
     },
     "larger than the limit", false},
    {"GzipBomb",
     [](TempDir &dir) {
         static const std::string bomb = gzipBomb(std::size_t(128) << 20);
         return dir.write("bomb.wrl.gz", bomb);
     },
     "more memory than the load's budget", true},
    {"ExponentialProtos", [](TempDir &dir) { return dir.write("protos.wrl", exponentialProtos()); },
     "more memory than the load's budget", true},
};

enum class Use { World, Inline, ExternProto };
const Use kUses[] = {Use::World, Use::Inline, Use::ExternProto};

class HostileSources : public ::testing::TestWithParam<std::tuple<Source, Use>> {};

TEST_P(HostileSources, EndInTheirErrorWithinTheBudget)
{
    const auto &[source, use] = GetParam();
    TempDir dir;
    const std::string path = source.make(dir);
    ReadOptions options;
    options.budget = std::make_shared<LoadBudget>(kBudget);
    std::shared_ptr<Scene> scene;
    switch (use) {
    case Use::World: scene = readFile(path, options); break;
    case Use::Inline:
        scene = readFile(dir.write("w.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\nInline { url \"" + path + "\" }\n"),
                         options);
        break;
    case Use::ExternProto:
        scene = readFile(
            dir.write("w.wrl", "#VRML V2.0 utf8\nShape { geometry Box {} }\nEXTERNPROTO X [] \"" + path + "#X\"\nX {}\n"),
            options);
        break;
    }
    EXPECT_TRUE(hasMessage(*scene, source.message)) << allMessages(*scene);
    // The rest of a world stands when a part of it is refused; a budget spent fails all of it.
    EXPECT_EQ(scene->ok, use != Use::World && !source.failsTheLoad) << allMessages(*scene);
}

std::string caseName(const ::testing::TestParamInfo<std::tuple<Source, Use>> &info)
{
    const char *uses[] = {"World", "Inline", "ExternProto"};
    return std::string(std::get<0>(info.param).name) + uses[static_cast<int>(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(All, HostileSources, ::testing::Combine(::testing::ValuesIn(kSources), ::testing::ValuesIn(kUses)),
                         caseName);

} // namespace
