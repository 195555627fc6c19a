/*
 * Builds a small running world for a test out of a string of scene text. World reads the text into
 * a scene, then creates a Runtime over it that takes its meshes from boxMesh() and reports to a
 * Console, which records the calls for the test to check. Field values are then read back by DEF
 * name from the same scene nodes.
 */
#pragma once
// Test helpers: a world read from text with a Runtime over it, and a mesh
// builder for Box nodes so picking has geometry without the full builders.
#include "geometry/Mesh.h"
#include "runtime/Browser.h"
#include "runtime/Runtime.h"
#include "runtime/detail/SceneMath.h"
#include "vrml/Reader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vistaro::runtime::test {

inline std::vector<geometry::Mesh> boxMesh(const vrml::Node &g)
{
    std::vector<geometry::Mesh> out;
    // Geometry other than a Box yields no mesh, so it cannot be picked.
    if (!g.is(vrml::NodeKind::Box)) return out;
    vrml::Vec3f s = g.sfVec3f(vrml::Box::size);
    float h[3] = {s.x / 2, s.y / 2, s.z / 2};
    geometry::Mesh m;
    // 6 faces, 4 corners each, texture coordinates 0..1 across each face.
    auto quad = [&](int axis, float sign) {
        // u and v follow axis cyclically, so u cross v points along +axis: for axis 1 they are 2
        // and 0, and z cross x is y.
        int u = (axis + 1) % 3, v = (axis + 2) % 3;
        // Faces share no corners, so the third face starts at vertex 8.
        std::uint32_t base = std::uint32_t(m.positions.size() / 3);
        const float cs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (auto &c : cs) {
            float p[3];
            p[axis] = sign * h[axis];
            p[u] = c[0] * h[u];
            p[v] = c[1] * h[v];
            m.positions.insert(m.positions.end(), {p[0], p[1], p[2]});
            m.texCoords.insert(m.texCoords.end(), {(c[0] + 1) / 2, (c[1] + 1) / 2});
        }
        // The corners run counterclockwise seen from +axis; the negative face swaps two indices
        // per triangle so that it winds outwards too.
        if (sign > 0) m.indices.insert(m.indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
        else m.indices.insert(m.indices.end(), {base, base + 2, base + 1, base, base + 3, base + 2});
    };
    for (int a = 0; a < 3; ++a) {
        quad(a, 1);
        quad(a, -1);
    }
    out.push_back(std::move(m));
    return out;
}

// Keeps what the runtime asks of its browser. The lists grow over the whole test, while replaced
// holds just the latest world.
struct Console : BrowserHost {
    std::vector<std::string> lines;
    std::vector<std::string> loaded, descriptions, errors;
    std::vector<vrml::NodePtr> replaced;
    void print(const std::string &s) override { lines.push_back(s); }
    void error(const std::string &s) override { errors.push_back(s); }
    void loadUrl(const std::vector<std::string> &url, const std::vector<std::string> &) override
    {
        // Alternatives of one request and those of later requests end up in one flat list; the
        // parameters are dropped.
        loaded.insert(loaded.end(), url.begin(), url.end());
    }
    void setDescription(const std::string &s) override { descriptions.push_back(s); }
    void replaceWorld(const std::vector<vrml::NodePtr> &n) override { replaced = n; }
    double currentFrameRate() override { return 42; }
    std::string all() const
    {
        std::string r;
        for (const auto &l : lines) r += l + "\n";
        return r;
    }
};

// The Runtime gets the address of console, so a World must not be moved once built. rt is declared
// last and so is destroyed first, while console and scene still exist.
struct World {
    std::shared_ptr<vrml::Scene> scene;
    Console console;
    std::unique_ptr<Runtime> rt;

    World(const std::string &body, const std::string &url, const vrml::ReadOptions &options)
        : World(body, url, ScriptLimits{}, options)
    {
    }
    explicit World(const std::string &body, const std::string &url = "/tmp/test.wrl", const ScriptLimits &limits = {},
                   const vrml::ReadOptions &options = {})
    {
        // A body with its own header (an X3D world) is read as it is.
        const bool headed = body.starts_with("#X3D") || body.starts_with("<");
        scene = vrml::readString(headed ? body : "#VRML V2.0 utf8\n" + body, url, options);
        // A reading problem fails the test but does not stop it; the Runtime is still built.
        for (const auto &d : scene->diagnostics) ADD_FAILURE() << "reading the test world: " << d.toString();
        Runtime::Options o;
        o.meshBuilder = boxMesh;
        o.browser = &console;
        o.scripts = limits;
        rt = std::make_unique<Runtime>(scene, o);
    }
    vrml::NodePtr def(const std::string &name) const
    {
        auto n = scene->findDef(name);
        if (!n) ADD_FAILURE() << "no DEF " << name;
        return n;
    }
    vrml::Vec3f vec3(const std::string &name, const std::string &field) const
    {
        // Precondition: both the DEF and the field exist, since def() returns null after recording
        // a failure.
        auto n = def(name);
        return n->sfVec3f(vrml::FieldIndex(n->type().find(field)));
    }
    float sfFloat(const std::string &name, const std::string &field) const
    {
        auto n = def(name);
        return n->sfFloat(vrml::FieldIndex(n->type().find(field)));
    }
};

} // namespace vistaro::runtime::test
