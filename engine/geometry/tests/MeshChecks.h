#pragma once
// Measurements on built meshes shared by the geometry tests.
#include "geometry/Mesh.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace vistaro::geometry::test {

using V = std::array<float, 3>;

inline V vec(const std::vector<float> &a, std::size_t i) { return {a[3 * i], a[3 * i + 1], a[3 * i + 2]}; }
inline V sub(V a, V b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
inline V crossv(V a, V b)
{
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
inline float dotv(V a, V b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline float len(V a) { return std::sqrt(dotv(a, a)); }

// Geometric normal (unnormalised, 2x area) of triangle t in index order.
inline V triangleCross(const Mesh &m, std::size_t t)
{
    const V a = vec(m.positions, m.indices[3 * t]), b = vec(m.positions, m.indices[3 * t + 1]),
            c = vec(m.positions, m.indices[3 * t + 2]);
    return crossv(sub(b, a), sub(c, a));
}

inline double totalArea(const Mesh &m)
{
    double s = 0;
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) s += 0.5 * len(triangleCross(m, t));
    return s;
}

// Sum of triangle cross products: its direction says which way the surface winds.
inline V windingSum(const Mesh &m)
{
    V s{0, 0, 0};
    for (std::size_t t = 0; t < m.primitiveCount(); ++t) {
        const V c = triangleCross(m, t);
        for (int k = 0; k < 3; ++k) s[k] += c[k];
    }
    return s;
}

// Every attribute array has one entry per vertex and every index is in range.
inline bool consistent(const Mesh &m)
{
    const std::size_t n = m.vertexCount();
    if (m.positions.size() != 3 * n) return false;
    if (!m.normals.empty() && m.normals.size() != 3 * n) return false;
    if (!m.colors.empty() && m.colors.size() != 3 * n) return false;
    if (!m.texCoords.empty() && m.texCoords.size() != 2 * n) return false;
    for (auto i : m.indices)
        if (i >= n) return false;
    return true;
}

} // namespace vistaro::geometry::test
