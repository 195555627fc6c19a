#include "WorldInfo.h"

#include "geometry/Build.h"
#include "math/Box.h"
#include "math/Mat4.h"
#include "render/GeometryNodes.h"
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <unordered_map>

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
    std::size_t shapes = 0, triangles = 0, lines = 0, points = 0;
    geometry::Bounds bounds;
    std::string file;
    DiagnosticList warnings;
    std::vector<math::Mat4> stack{math::Mat4{}};

    // What one geometry node draws, worked out once per node.
    struct Drawn {
        std::size_t triangles = 0, lines = 0, points = 0;
        geometry::Bounds bounds;
    };
    std::unordered_map<const Node *, Drawn> drawn;
    LoadBudget budget;

    bool enter(const Node &n) override
    {
        ++byType[n.typeName()];
        math::Mat4 top = stack.back();
        if (n.is<Transform>()) {
            top = top * transformOf(n);
        } else if (n.is<Shape>()) {
            ++shapes;
            addGeometry(n.sfNode(Shape::geometry), top);
        }
        stack.push_back(top);
        return true;
    }
    void leave(const Node &) override { stack.pop_back(); }

    // Counted as built (the same faces, splits and warnings) without making the meshes.
    const Drawn &measure(const Node &g)
    {
        auto it = drawn.find(&g);
        if (it != drawn.end()) return it->second;
        Drawn d;
        DiagnosticAt at(warnings, file, g.line, g.column);
        if (const Node *c = g.concrete(); c && c->is(NodeKind::Text)) {
            // Glyph outlines come from Qt's fonts: the mesh the renderer draws.
            for (const auto &mesh : render::buildGeometryNode(*c, {}, at)) {
                d.triangles += mesh->primitiveCount();
                d.bounds.extend(mesh->bounds);
            }
        } else {
            geometry::BuildOptions options;
            options.budget = &budget;
            const geometry::GeometryCount count = geometry::countGeometry(g, at, options);
            d.triangles = count.triangles;
            d.lines = count.lines;
            d.points = count.points;
            d.bounds = count.bounds;
        }
        return drawn.emplace(&g, d).first->second;
    }

    void addGeometry(const NodePtr &g, const math::Mat4 &m)
    {
        if (!g) return;
        const Drawn &d = measure(*g);
        triangles += d.triangles;
        lines += d.lines;
        points += d.points;
        bounds.extend(d.bounds.transformed(m));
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
    counter.file = file;
    TraverseOptions topt;
    topt.maxVisits = 50'000'000;
    bool complete = traverse(*scene, counter, topt);
    if (!complete)
        scene->diagnostics.push_back({file, 0, 0, Diagnostic::Severity::Warning,
                                      "the drawn scene has more than 50000000 nodes; counts are partial"});

    for (Diagnostic &d : counter.warnings.items) scene->diagnostics.push_back(std::move(d));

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
    j += ",\"triangles\":" + std::to_string(counter.triangles);
    j += ",\"lines\":" + std::to_string(counter.lines);
    j += ",\"points\":" + std::to_string(counter.points);
    j += ",\"bbox\":";
    if (counter.bounds.empty()) {
        j += "null";
    } else {
        j += '[';
        for (int i = 0; i < 6; ++i) {
            char num[32];
            std::snprintf(num, sizeof num, "%.6g", i < 3 ? counter.bounds.min[i] : counter.bounds.max[i - 3]);
            if (i) j += ',';
            j += num;
        }
        j += ']';
    }
    j += ",\"viewpoints\":" + std::to_string(scene->bindables(NodeKind::Viewpoint, true).size());
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", ms);
    j += ",\"read_ms\":";
    j += buf;
    j += '}';
    return s;
}

} // namespace vistaro::info
