#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// The X3D triangle and line sets (ISO/IEC 19775-1 §11.4) as the faces or polylines of
// the IndexedFaceSet and IndexedLineSet builders: every triangle becomes one -1
// terminated face, so per-face attributes keep their order and per-vertex ones their
// index.
#include <cstdint>
#include <span>
#include <vector>

namespace vistaro::geometry {

// TriangleSet: points 3k, 3k+1, 3k+2; a trailing incomplete triangle is left out.
std::vector<std::int32_t> triangleSetFaces(std::size_t pointCount);
// IndexedTriangleSet: index taken three at a time.
std::vector<std::int32_t> indexedTriangleSetFaces(std::span<const std::int32_t> index);
// TriangleFanSet / TriangleStripSet: runs of fanCount / stripCount consecutive points.
std::vector<std::int32_t> fanSetFaces(std::span<const std::int32_t> counts, std::size_t pointCount);
std::vector<std::int32_t> stripSetFaces(std::span<const std::int32_t> counts, std::size_t pointCount);
// The indexed forms: runs separated by -1.
std::vector<std::int32_t> indexedFanSetFaces(std::span<const std::int32_t> index);
std::vector<std::int32_t> indexedStripSetFaces(std::span<const std::int32_t> index);
// LineSet: polylines of vertexCount consecutive points.
std::vector<std::int32_t> lineSetPolylines(std::span<const std::int32_t> vertexCount, std::size_t pointCount);

} // namespace vistaro::geometry
