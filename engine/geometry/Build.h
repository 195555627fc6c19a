#pragma once
// Meshes for the geometry nodes of the scene model, and a cache so that shared
// (USE'd) geometry is built once and rebuilt only when it changes.
#include "Mesh.h"
#include "Primitives.h"
#include "vrml/Diagnostic.h"
#include "vrml/LoadBudget.h"
#include "vrml/Node.h"

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistaro::geometry {

// True for the node kinds buildGeometry turns into meshes (Text is drawn from fonts
// by the renderer and is not one of them).
bool isMeshGeometry(vrml::NodeKind kind);

// Reads the geometry node's fields (and its Coordinate, Color, Normal and
// TextureCoordinate nodes) and builds its meshes; PROTO instances count as their
// first body node. Nothing (and no warning) for Text or a node that draws nothing;
// a warning for a node that is no geometry at all.
struct BuildOptions {
    Tessellation tessellation;
    // Flat, planar faces of IndexedFaceSet, ElevationGrid and Extrusion come without
    // normals, for a consumer that lights each triangle by its own plane (see
    // FaceSetInput::facetNormals). Primitives keep theirs.
    bool facetNormals = false;
    // What a build may allocate is charged here first; a node that does not fit
    // builds nothing (a warning naming it and the size). The meshes returned stay
    // charged. nullptr: a budget of LoadBudget::kDefaultBytes for this call alone.
    vrml::LoadBudget *budget = nullptr;
    // False: no texture coordinates, given or generated (nothing textures the shape),
    // which also lets corners that differed only in them share a vertex.
    bool texCoords = true;
};
std::vector<Mesh> buildGeometry(const vrml::Node &geometryNode, vrml::DiagnosticSink &warnings,
                                const BuildOptions &options);
inline std::vector<Mesh> buildGeometry(const vrml::Node &geometryNode, vrml::DiagnosticSink &warnings,
                                       const Tessellation &tessellation = {})
{
    return buildGeometry(geometryNode, warnings, BuildOptions{tessellation});
}

// What buildGeometry's meshes would draw, with its warnings, worked out without making
// normals or vertices.
struct GeometryCount {
    std::size_t triangles = 0, lines = 0, points = 0;
    Bounds bounds;
};
GeometryCount countGeometry(const vrml::Node &geometryNode, vrml::DiagnosticSink &warnings,
                            const BuildOptions &options = {});

// The size of a Box, Cone, Cylinder or Sphere node's mesh, worked out without
// building it; nullopt for other nodes.
std::optional<PrimitiveSize> primitiveSize(const vrml::Node &geometryNode, const Tessellation &tessellation = {});

// What a built mesh depends on: the node, the node it stands for, and the nodes it
// reads, each with its version. Equal stamps mean an equal mesh.
struct GeometryStamp {
    struct Part {
        const vrml::Node *node = nullptr;
        std::uint64_t version = 0;
        friend bool operator==(const Part &, const Part &) = default;
    };
    std::array<Part, 6> parts{};
    friend bool operator==(const GeometryStamp &, const GeometryStamp &) = default;
};
GeometryStamp geometryStamp(const vrml::Node &geometryNode);

// Built meshes keyed on node identity and stamp. Not thread-safe: use one per thread
// or guard it.
class GeometryCache {
public:
    struct Built {
        std::vector<Mesh> meshes;
        vrml::DiagnosticList warnings; // repeated to every caller of get()
    };

    // The meshes kept are charged to `budget` (which must outlive the cache) until
    // they are rebuilt or pruned; nullptr: each build is checked on its own.
    explicit GeometryCache(Tessellation tessellation = {}, vrml::LoadBudget *budget = nullptr)
        : options_{tessellation, false, budget} {}
    GeometryCache(const GeometryCache &) = delete;
    GeometryCache &operator=(const GeometryCache &) = delete;
    ~GeometryCache();

    // The meshes of the node, built on first use and again after it (or a node it
    // reads) changed. Warnings of the build are appended to `warnings`.
    std::shared_ptr<const Built> get(const vrml::NodePtr &geometryNode, vrml::DiagnosticSink &warnings);

    // Forgets nodes that no longer exist.
    void prune();
    std::size_t size() const { return entries_.size(); }
    std::size_t builds() const { return builds_; }

private:
    struct Entry {
        std::weak_ptr<const vrml::Node> node;
        GeometryStamp stamp;
        std::shared_ptr<const Built> built;
    };
    void release(const Entry &e);
    BuildOptions options_;
    std::unordered_map<const vrml::Node *, Entry> entries_;
    std::size_t builds_ = 0;
};

} // namespace vistaro::geometry
