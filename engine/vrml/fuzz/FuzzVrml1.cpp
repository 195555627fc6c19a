// Reads arbitrary bytes as the body of a VRML 1.0 world (the header is given, so every
// input reaches the 1.0 reader) and walks the result. Mixed worlds, 1.0 files inlined
// from VRML97 ones and back, are covered by the reader fuzzer with the 1.0 seeds.
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
struct Walk : vistaro::vrml::SceneVisitor {
    std::size_t n = 0;
    bool enter(const vistaro::vrml::Node &) override { return ++n < 100000; }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::string text = "#VRML V1.0 ascii\n";
    text.append(reinterpret_cast<const char *>(data), size);
    vistaro::vrml::ReadOptions options;
    options.loadInlines = false; // no file system access from fuzzed input
    options.limits.maxProtoNodes = 200000;
    options.limits.maxFileBytes = 1 << 24;
    options.budget = std::make_shared<vistaro::vrml::LoadBudget>(std::size_t(256) << 20);
    auto scene = vistaro::vrml::readString(text, "fuzz.wrl", options);
    Walk w;
    vistaro::vrml::TraverseOptions t;
    t.maxVisits = 100000;
    vistaro::vrml::traverse(*scene, w, t);
    (void)scene->bindables(vistaro::vrml::NodeKind::Viewpoint, true);
    return 0;
}
