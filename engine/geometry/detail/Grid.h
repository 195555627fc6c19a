#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// ElevationGrid (ISO/IEC 14772-1 §6.19) and Extrusion (§6.18) builders on plain arrays.
#include "geometry/Mesh.h"
#include "vrml/Diagnostic.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistaro::geometry {

struct ElevationGridInput {
    int xDimension = 0, zDimension = 0;
    float xSpacing = 1, zSpacing = 1;
    std::span<const float> height;    // xDimension * zDimension, row by row along x
    std::span<const float> colors;    // colorComponents per vertex or per quad; empty: no Color
    std::uint8_t colorComponents = 3; // 4: X3D ColorRGBA
    bool colorPerVertex = true;
    std::span<const float> normals;   // per vertex or per quad; empty: generated
    bool normalPerVertex = true;
    std::span<const float> texCoords; // s t per vertex; empty: (0,0) first to (1,1) last vertex
    bool ccw = true, solid = true;
    float creaseAngle = 0;
    bool facetNormals = false; // as FaceSetInput::facetNormals
    bool makeTexCoords = true; // false: none, given or not
    std::size_t *countTriangles = nullptr; // as FaceSetInput::countTriangles
};

// Quads of the grid, split in two triangles each; front faces look up (+Y) when ccw.
// A grid with fewer heights than points, or too big to index, draws nothing (a warning).
Mesh buildElevationGrid(const ElevationGridInput &in, vrml::DiagnosticSink &warnings);
// Most memory buildElevationGrid takes on the way (the input arrays not counted).
std::size_t elevationGridBuildBytes(const ElevationGridInput &in);

struct ExtrusionInput {
    std::span<const float> crossSection; // x z pairs
    std::span<const float> spine;        // x y z per spine point
    std::span<const float> scale;        // x z pairs, one per spine point or one for all
    std::span<const float> orientation;  // axis x y z + angle, one per spine point or one for all
    bool beginCap = true, endCap = true;
    bool ccw = true, solid = true, convex = true;
    float creaseAngle = 0;
    bool facetNormals = false; // as FaceSetInput::facetNormals
    bool makeTexCoords = true; // false: none
    std::size_t *countTriangles = nullptr; // as FaceSetInput::countTriangles
};

// Nothing (a warning) for an extrusion too big to index.
Mesh buildExtrusion(const ExtrusionInput &in, vrml::DiagnosticSink &warnings);
// Most memory buildExtrusion takes on the way (the input arrays not counted).
std::size_t extrusionBuildBytes(const ExtrusionInput &in);

// Cross-section plane axes (X, Y, Z, one triple each) per spine point as §6.18
// defines them; exposed for testing and for picking code that needs the frames.
std::vector<float> extrusionFrames(std::span<const float> spine);

} // namespace vistaro::geometry
