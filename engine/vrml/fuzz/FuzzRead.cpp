// Reads arbitrary bytes as a world (plain or gzip) and walks the result.
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <cstddef>
#include <cstdint>

namespace {
struct Walk : vistaro::vrml::SceneVisitor {
    std::size_t n = 0;
    bool enter(const vistaro::vrml::Node &) override { return ++n < 100000; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vistaro::vrml::ReadOptions options;
    options.loadInlines = false;      // no file system access from fuzzed input
    options.loadExternProtos = false;
    options.limits.maxProtoNodes = 200000;
    options.limits.maxFileBytes = 1 << 24;
    auto scene = vistaro::vrml::readString({reinterpret_cast<const char *>(data), size}, "fuzz.wrl", options);
    Walk w;
    vistaro::vrml::TraverseOptions t;
    t.maxVisits = 100000;
    vistaro::vrml::traverse(*scene, w, t);
    for (auto kind : {vistaro::vrml::NodeKind::Viewpoint, vistaro::vrml::NodeKind::Background})
        (void)scene->bindables(kind);
    return 0;
}
