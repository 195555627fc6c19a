#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// IndexedFaceSet builder (ISO/IEC 14772-1 §6.23) on plain arrays.
#include "geometry/Mesh.h"
#include "vrml/Diagnostic.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistaro::geometry {

// Arrays as they appear in the node's fields. An empty attribute array means the
// node has no Color / Normal / TextureCoordinate (or one with no values).
struct FaceSetInput {
    std::span<const float> coords;           // x y z per point
    std::span<const std::int32_t> coordIndex; // faces separated by -1
    std::span<const float> colors;           // colorComponents per colour
    std::span<const std::int32_t> colorIndex;
    std::uint8_t colorComponents = 3;        // 4: X3D ColorRGBA
    bool colorPerVertex = true;
    std::span<const float> normals;          // x y z per normal
    std::span<const std::int32_t> normalIndex;
    bool normalPerVertex = true;
    std::span<const float> texCoords;        // s t per coordinate
    std::span<const std::int32_t> texCoordIndex;
    // X3D MultiTextureCoordinate's further sets, through the same texCoordIndex; a set
    // shorter than the first gives (0, 0) where it ends.
    std::array<std::span<const float>, kMaxTextureStages - 1> moreTexCoords{};
    std::size_t moreTexCoordSets = 0;
    bool ccw = true;
    bool solid = true;
    bool convex = true;
    float creaseAngle = 0;
    // Without a TextureCoordinate, generate the §6.23 bounding-box mapping.
    bool defaultTexCoords = true;
    // Generated normals smooth across distinct points at the same position
    // (seams written with duplicated points), at some cost on huge meshes.
    bool weldCoincidentPoints = true;
    // Flat faces (generated normals, creaseAngle 0) get no normals when every face is
    // planar: the consumer lights each triangle by its own plane, and the vertices
    // follow the points instead of one per corner.
    bool facetNormals = false;
    // Set: the triangles are only counted, into *countTriangles; the mesh returned has
    // its bounds and no arrays, and the warnings are those of a build.
    std::size_t *countTriangles = nullptr;
    // Name used in warnings ("IndexedFaceSet", "ElevationGrid", ...).
    const char *nodeName = "IndexedFaceSet";
};

// Triangulates the faces and resolves every attribute to one value per output
// vertex. Faces with out-of-range indices are skipped with a warning naming the
// face (0-based, counted over the -1 separated polygons); degenerate faces are
// dropped silently. Generated normals point to the front side (they follow ccw);
// given normals are used as given.
// A coordIndex of kMaxFaceSetCorners entries or more draws nothing (a warning).
Mesh buildIndexedFaceSet(const FaceSetInput &in, vrml::DiagnosticSink &warnings);
constexpr std::uint64_t kMaxFaceSetCorners = 0xFFFFFFFFu;

// Most memory buildIndexedFaceSet takes on the way for `points` points and
// `corners` coordIndex entries, the input arrays not counted (counts as double so
// that no input's figure overflows).
std::size_t faceSetBuildBytes(double points, double corners);

} // namespace vistaro::geometry
