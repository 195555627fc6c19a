// Reads arbitrary bytes as a world (plain or gzip) and walks the result. Lines "#FILE"
// split the input into files 0.wrl, 1.wrl, ...: the first is the world, the others are
// served to its Inlines and EXTERNPROTOs (and theirs) from memory, never from disk.
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {
struct Walk : vistaro::vrml::SceneVisitor {
    std::size_t n = 0;
    bool enter(const vistaro::vrml::Node &) override { return ++n < 100000; }
};

constexpr std::string_view kSeparator = "\n#FILE\n";

struct Files : vistaro::vrml::Fetcher {
    std::vector<std::string_view> parts;
    bool fetch(const std::string &url, std::string &data, std::string &error) override
    {
        // fuzz:/<n>.wrl
        std::size_t n = 0, i = 6;
        if (url.compare(0, 6, "fuzz:/") != 0 || url.size() > 12) {
            error = "no such file";
            return false;
        }
        for (; i < url.size() && url[i] >= '0' && url[i] <= '9'; ++i) n = n * 10 + static_cast<std::size_t>(url[i] - '0');
        if (url.compare(i, std::string::npos, ".wrl") != 0 || n >= parts.size()) {
            error = "no such file";
            return false;
        }
        data = parts[n];
        return true;
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char *>(data), size);
    Files files;
    for (std::size_t from = 0;;) {
        const std::size_t at = input.find(kSeparator, from);
        files.parts.push_back(input.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + kSeparator.size();
    }
    vistaro::vrml::ReadOptions options;
    options.fetcher = &files;
    options.limits.maxProtoNodes = 200000;
    options.limits.maxFileBytes = 1 << 24;
    options.limits.maxInlines = 64;
    options.budget = std::make_shared<vistaro::vrml::LoadBudget>(std::size_t(256) << 20);
    auto scene = vistaro::vrml::readString(files.parts[0], "fuzz:/0.wrl", options);
    Walk w;
    vistaro::vrml::TraverseOptions t;
    t.maxVisits = 100000;
    vistaro::vrml::traverse(*scene, w, t);
    for (auto kind : {vistaro::vrml::NodeKind::Viewpoint, vistaro::vrml::NodeKind::Background})
        (void)scene->bindables(kind, true);
    return 0;
}
