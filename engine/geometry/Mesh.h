#pragma once
// Render-ready geometry produced by the builders: flat arrays, ready to upload.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/Box.h"

namespace vistaro::geometry {

using Bounds = math::Box;

enum class Primitive : std::uint8_t { Triangles, Lines, Points };

// Texture stages a shape draws at most (X3D MultiTexture), each with its coordinate set.
inline constexpr std::size_t kMaxTextureStages = 4;

// One drawable piece of a geometry node. Vertices are expanded so that every
// attribute array has one entry per vertex (positions.size() / 3 vertices).
struct Mesh {
    Primitive primitive = Primitive::Triangles;
    std::vector<float> positions;      // x y z per vertex
    std::vector<float> normals;        // x y z per vertex; empty for unlit lines/points and
                                       // for triangles lit by their plane (BuildOptions::facetNormals)
    std::vector<float> texCoords;      // s t per vertex; empty when the geometry has none
    // X3D MultiTextureCoordinate's further sets: s t per vertex, one set after another.
    std::vector<float> moreTexCoords;
    std::vector<float> colors;         // colorComponents per vertex; empty when the node has no Color
    std::vector<std::uint32_t> indices; // 3 per triangle, 2 per line segment, 1 per point
    std::uint8_t colorComponents = 3;  // 4: r g b a, from an X3D ColorRGBA
    bool solid = true;                 // back faces may be culled
    bool ccw = true;                   // front faces wind counter-clockwise
    Bounds bounds;

    std::size_t vertexCount() const { return positions.size() / 3; }
    std::size_t texCoordSets() const
    {
        return texCoords.empty() ? 0 : 1 + moreTexCoords.size() / texCoords.size();
    }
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
        return sizeof(float) * (positions.capacity() + normals.capacity() + texCoords.capacity() +
                                moreTexCoords.capacity() + colors.capacity()) +
               sizeof(std::uint32_t) * indices.capacity();
    }
};

} // namespace vistaro::geometry
