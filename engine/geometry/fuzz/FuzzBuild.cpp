// Reads arbitrary bytes as a world and builds every geometry node of it against a
// small memory budget; traps when a mesh is inconsistent or a primitive's counted
// size differs from the built one. Run with -rss_limit_mb so that an allocation the
// budget missed shows as a crash.
#include "geometry/Build.h"
#include "vrml/Reader.h"
#include "vrml/Traverse.h"

#include <cstddef>
#include <cstdint>

namespace {

using namespace vistaro;

void check(bool ok)
{
    if (!ok) __builtin_trap();
}

void checkMesh(const geometry::Mesh &m)
{
    const std::size_t v = m.vertexCount();
    check(m.positions.size() == 3 * v);
    check(m.normals.empty() || m.normals.size() == 3 * v);
    check(m.colors.empty() || m.colors.size() == std::size_t(m.colorComponents) * v);
    check(m.texCoords.empty() || m.texCoords.size() == 2 * v);
    for (std::uint32_t i : m.indices) check(i < v);
    if (m.primitive == geometry::Primitive::Triangles) check(m.indices.size() % 3 == 0);
    if (m.primitive == geometry::Primitive::Lines) check(m.indices.size() % 2 == 0);
}

struct Builder : vrml::SceneVisitor {
    // Small enough that a legitimate mesh builds in a second under the sanitizers.
    vrml::LoadBudget budget{std::size_t(64) << 20};
    std::size_t visits = 0;

    bool enter(const vrml::Node &n) override
    {
        if (++visits > 20000) return false;
        if (!n.is<vrml::Shape>()) return true;
        const vrml::NodePtr &g = n.sfNode(vrml::Shape::geometry);
        if (!g) return true;
        vistaro::vrml::DiagnosticList warnings;
        // A coarse tessellation now and then, to cover the clamps.
        for (bool facetNormals : {false, true}) {
            geometry::BuildOptions options;
            options.facetNormals = facetNormals;
            options.budget = &budget;
            if (visits % 7 == 0) options.tessellation = {int(visits % 5) - 1, int(visits % 3)};
            const auto size = geometry::primitiveSize(*g, options.tessellation);
            std::size_t triangles = 0;
            for (const geometry::Mesh &m : geometry::buildGeometry(*g, warnings, options)) {
                checkMesh(m);
                if (m.primitive == geometry::Primitive::Triangles) triangles += m.primitiveCount();
                budget.release(m.bytes());
            }
            if (size) check(size->triangles == triangles);
        }
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    vrml::ReadOptions options;
    options.loadInlines = false; // no file system access from fuzzed input
    options.loadExternProtos = false;
    options.limits.maxProtoNodes = 200000;
    options.limits.maxFileBytes = 1 << 24;
    auto scene = vrml::readString({reinterpret_cast<const char *>(data), size}, "fuzz.wrl", options);
    Builder b;
    vrml::TraverseOptions t;
    t.maxVisits = 100000;
    vrml::traverse(*scene, b, t);
    check(b.budget.used() == 0);
    return 0;
}
