#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// Geometry2D (ISO/IEC 19775-1 §14) builders: figures in the local z = 0 plane. Filled
// figures face +Z with texture coordinates across their bounding square (box for
// Rectangle2D and TriangleSet2D); outlines are unlit lines, Polypoint2D points.
#include "geometry/Mesh.h"
#include "geometry/Primitives.h"
#include "vrml/Diagnostic.h"

#include <span>
#include <string>
#include <vector>

namespace vistaro::geometry {

// Angles in radians, counter-clockwise from +X; equal angles (after reduction to one
// turn) draw the whole circle, as X3D asks.
Mesh buildArc2D(float radius, float startAngle, float endAngle, vrml::DiagnosticSink &warnings,
                Tessellation t = {});
// closureType PIE joins the ends through the centre, CHORD joins them directly.
Mesh buildArcClose2D(float radius, float startAngle, float endAngle, bool chord, bool solid,
                     vrml::DiagnosticSink &warnings, Tessellation t = {});
Mesh buildCircle2D(float radius, vrml::DiagnosticSink &warnings, Tessellation t = {});
// innerRadius 0: a filled disc; equal radii: a circle outline; otherwise a ring.
Mesh buildDisk2D(float innerRadius, float outerRadius, bool solid, vrml::DiagnosticSink &warnings,
                 Tessellation t = {});
// x y per point.
Mesh buildPolyline2D(std::span<const float> points);
Mesh buildPolypoint2D(std::span<const float> points);
Mesh buildRectangle2D(float width, float height, bool solid);
// Three points per triangle; a trailing incomplete triangle is dropped with a warning.
Mesh buildTriangleSet2D(std::span<const float> vertices, bool solid, vrml::DiagnosticSink &warnings);

// Most memory the builders above take for `points` input points or `segments` arc steps.
std::size_t geometry2DBuildBytes(std::size_t points);

} // namespace vistaro::geometry
