#include "WorldInfo.h"

#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <chrono>
#include <cstdio>
#include <map>

namespace vistaro::info {

namespace {

using namespace vistaro::vrml;

void appendString(std::string &out, std::string_view s)
{
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

// Counts over the scene as drawn: a node reached twice through USE counts twice.
struct Counter : SceneVisitor {
    std::map<std::string, std::size_t> byType;
    std::size_t shapes = 0;
    bool enter(const Node &n) override
    {
        ++byType[n.typeName()];
        if (n.is(NodeKind::Shape)) ++shapes;
        return true;
    }
};

std::string messages(const Scene &scene, const std::string &file, bool errors)
{
    std::string out = "[";
    bool first = true;
    for (const Diagnostic &d : scene.diagnostics) {
        if (d.isError() != errors) continue;
        if (!first) out += ',';
        first = false;
        // Problems in inlines and EXTERNPROTO files name their file.
        appendString(out, d.file == file ? d.position() : d.file + ":" + d.position());
    }
    return out + "]";
}

} // namespace

Summary summarize(const std::string &file)
{
    auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<Scene> scene = readFile(file);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();

    Counter counter;
    TraverseOptions topt;
    topt.maxVisits = 50'000'000;
    bool complete = traverse(*scene, counter, topt);
    if (!complete)
        scene->diagnostics.push_back({file, 0, 0, Diagnostic::Severity::Warning,
                                      "the drawn scene has more than 50000000 nodes; counts are partial"});

    Summary s;
    s.ok = scene->ok;
    std::string &j = s.json;
    j = "{\"file\":";
    appendString(j, file);
    j += ",\"ok\":";
    j += scene->ok ? "true" : "false";
    j += ",\"errors\":" + messages(*scene, file, true);
    j += ",\"warnings\":" + messages(*scene, file, false);
    j += ",\"nodes\":{";
    bool first = true;
    for (const auto &[type, n] : counter.byType) {
        if (!first) j += ',';
        first = false;
        appendString(j, type);
        j += ':' + std::to_string(n);
    }
    j += "},\"shapes\":" + std::to_string(counter.shapes);
    j += ",\"viewpoints\":" + std::to_string(scene->bindables(NodeKind::Viewpoint, true).size());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    j += ",\"read_ms\":";
    j += buf;
    j += '}';
    return s;
}

} // namespace vistaro::info
