#pragma once
// Render-ready geometry produced by the builders: flat arrays, ready to upload.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace vistaro::geometry {

struct Bounds {
    std::array<float, 3> min{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                             std::numeric_limits<float>::max()};
    std::array<float, 3> max{std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest(),
                             std::numeric_limits<float>::lowest()};
    bool empty() const { return min[0] > max[0]; }
    void extend(float x, float y, float z)
    {
        if (x < min[0]) min[0] = x;
        if (y < min[1]) min[1] = y;
        if (z < min[2]) min[2] = z;
        if (x > max[0]) max[0] = x;
        if (y > max[1]) max[1] = y;
        if (z > max[2]) max[2] = z;
    }
    void extend(const Bounds &o)
    {
        if (o.empty()) return;
        extend(o.min[0], o.min[1], o.min[2]);
        extend(o.max[0], o.max[1], o.max[2]);
    }
};

enum class Primitive : std::uint8_t { Triangles, Lines, Points };

// One drawable piece of a geometry node. Vertices are expanded so that every
// attribute array has one entry per vertex (positions.size() / 3 vertices).
struct Mesh {
    Primitive primitive = Primitive::Triangles;
    std::vector<float> positions;      // x y z per vertex
    std::vector<float> normals;        // x y z per vertex; empty for unlit lines/points and
                                       // for triangles lit by their plane (BuildOptions::facetNormals)
    std::vector<float> texCoords;      // s t per vertex; empty when the geometry has none
    std::vector<float> colors;         // r g b per vertex; empty when the node has no Color
    std::vector<std::uint32_t> indices; // 3 per triangle, 2 per line segment, 1 per point
    bool solid = true;                 // back faces may be culled
    bool ccw = true;                   // front faces wind counter-clockwise
    Bounds bounds;

    std::size_t vertexCount() const { return positions.size() / 3; }
    std::size_t primitiveCount() const
    {
        switch (primitive) {
        case Primitive::Triangles: return indices.size() / 3;
        case Primitive::Lines: return indices.size() / 2;
        case Primitive::Points: return indices.size();
        }
        return 0;
    }
    // Memory the arrays hold.
    std::size_t bytes() const
    {
        return sizeof(float) * (positions.capacity() + normals.capacity() + texCoords.capacity() + colors.capacity()) +
               sizeof(std::uint32_t) * indices.capacity();
    }
};

} // namespace vistaro::geometry
