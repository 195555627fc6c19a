#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// IndexedLineSet (ISO/IEC 14772-1 §6.24) and PointSet (§6.36) builders on plain arrays.
#include "geometry/Mesh.h"
#include "vrml/Diagnostic.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vistaro::geometry {

struct LineSetInput {
    std::span<const float> coords;            // x y z per point
    std::span<const std::int32_t> coordIndex; // polylines separated by -1
    std::span<const float> colors;            // colorComponents each; empty: no Color
    std::span<const std::int32_t> colorIndex;
    std::uint8_t colorComponents = 3;         // 4: X3D ColorRGBA
    bool colorPerVertex = true;
};

// Lines primitive, unlit (no normals). Polylines with an out-of-range index are
// skipped with a warning naming the polyline; single-point polylines draw nothing.
Mesh buildIndexedLineSet(const LineSetInput &in, vrml::DiagnosticSink &warnings);
// Most memory buildIndexedLineSet takes on the way (the input arrays not counted).
std::size_t lineSetBuildBytes(const LineSetInput &in);

struct PointSetInput {
    std::span<const float> coords;
    std::span<const float> colors; // one per point when present
    std::uint8_t colorComponents = 3;
};

// Points primitive. With fewer colours than points the points without a colour
// are left out (with a warning).
Mesh buildPointSet(const PointSetInput &in, vrml::DiagnosticSink &warnings);
std::size_t pointSetBuildBytes(const PointSetInput &in);

} // namespace vistaro::geometry
