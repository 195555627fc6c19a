#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// Polygon triangulation shared by the face-set builders (and usable for text outlines).
#include <cstdint>
#include <span>
#include <vector>

namespace vistaro::geometry {

// Reusable buffers so that triangulating many polygons allocates once.
struct TriangulationScratch {
    std::vector<float> xy;
    std::vector<std::uint32_t> prev, next;
    std::vector<std::uint8_t> reflex, removed;
    std::vector<std::uint32_t> cellStart, cellItems; // grid of reflex vertices (big polygons)
};

// True when the 2D polygon (x y pairs, implicitly closed) is convex and winds once.
// Collinear points are allowed.
bool isConvexPolygon2D(std::span<const float> xy);

// Triangulates a simple 2D polygon (x y pairs, implicitly closed; any winding,
// concave allowed, collinear and repeated points tolerated) by ear clipping.
// Appends index triples into the point list with the polygon's own winding.
// Self-intersecting input still terminates and yields triangles covering it;
// a polygon of zero area yields nothing.
void triangulatePolygon2D(std::span<const float> xy, std::vector<std::uint32_t> &out,
                          TriangulationScratch &scratch);
void triangulatePolygon2D(std::span<const float> xy, std::vector<std::uint32_t> &out);

// Projects a 3D polygon (x y z triples) onto the plane of its Newell normal,
// dropping the dominant axis, into scratch.xy. Returns false when the normal
// is zero or not finite (no plane: degenerate polygon).
bool projectToNewellPlane(std::span<const float> xyz, TriangulationScratch &scratch);

} // namespace vistaro::geometry
