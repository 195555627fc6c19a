#include "WorldInfo.h"

#include "geometry/Build.h"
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

// Column-major 4x4 affine matrix.
struct Matrix {
    std::array<float, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    Matrix operator*(const Matrix &o) const
    {
        Matrix r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) {
                float v = 0;
                for (int k = 0; k < 4; ++k) v += m[k * 4 + row] * o.m[c * 4 + k];
                r.m[c * 4 + row] = v;
            }
        return r;
    }
    static Matrix translate(const Vec3f &t)
    {
        Matrix r;
        r.m[12] = t.x, r.m[13] = t.y, r.m[14] = t.z;
        return r;
    }
    static Matrix scale(const Vec3f &s)
    {
        Matrix r;
        r.m[0] = s.x, r.m[5] = s.y, r.m[10] = s.z;
        return r;
    }
    static Matrix rotate(const Rotation &q, float sign = 1)
    {
        Matrix r;
        float len = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
        if (len == 0 || q.angle == 0) return r;
        float x = q.x / len, y = q.y / len, z = q.z / len, a = q.angle * sign;
        float c = std::cos(a), s = std::sin(a), t = 1 - c;
        r.m = {t * x * x + c,     t * x * y + s * z, t * x * z - s * y, 0, t * x * y - s * z, t * y * y + c,
               t * y * z + s * x, 0,                 t * x * z + s * y, t * y * z - s * x, t * z * z + c,
               0,                 0,                 0,                 0,                 1};
        return r;
    }
    std::array<float, 3> apply(float x, float y, float z) const
    {
        return {m[0] * x + m[4] * y + m[8] * z + m[12], m[1] * x + m[5] * y + m[9] * z + m[13],
                m[2] * x + m[6] * y + m[10] * z + m[14]};
    }
};

// Counts over the scene as drawn: a node reached twice through USE counts twice.
struct Counter : SceneVisitor {
    std::map<std::string, std::size_t> byType;
    std::size_t shapes = 0, triangles = 0, lines = 0, points = 0;
    geometry::Bounds bounds;
    std::string file;
    DiagnosticList warnings;
    std::vector<Matrix> stack{Matrix{}};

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
        Matrix top = stack.back();
        if (n.is<Transform>()) {
            const Vec3f &c = n.sfVec3f(Transform::center);
            const Rotation &so = n.sfRotation(Transform::scaleOrientation);
            top = top * Matrix::translate(n.sfVec3f(Transform::translation)) * Matrix::translate(c) *
                  Matrix::rotate(n.sfRotation(Transform::rotation)) * Matrix::rotate(so) *
                  Matrix::scale(n.sfVec3f(Transform::scale)) * Matrix::rotate(so, -1) *
                  Matrix::translate({-c.x, -c.y, -c.z});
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

    void addGeometry(const NodePtr &g, const Matrix &m)
    {
        if (!g) return;
        const Drawn &d = measure(*g);
        triangles += d.triangles;
        lines += d.lines;
        points += d.points;
        if (d.bounds.empty()) return;
        for (int corner = 0; corner < 8; ++corner) {
            auto p = m.apply(corner & 1 ? d.bounds.max[0] : d.bounds.min[0], corner & 2 ? d.bounds.max[1] : d.bounds.min[1],
                             corner & 4 ? d.bounds.max[2] : d.bounds.min[2]);
            bounds.extend(p[0], p[1], p[2]);
        }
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
