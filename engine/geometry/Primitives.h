#pragma once
// Box, Cone, Cylinder and Sphere (ISO/IEC 14772-1 §6.4, §6.14, §6.17, §6.44) with the
// standard's texture mapping: smooth normals on curved parts, flat on faces and caps.
#include "Mesh.h"

#include <array>
#include <cstddef>

namespace vistaro::geometry {

struct Tessellation {
    int segments = 32; // around the Y axis
    int rings = 16;    // sphere, pole to pole
};

Mesh buildBox(std::array<float, 3> size);
Mesh buildCone(float bottomRadius, float height, bool side, bool bottom, Tessellation t = {});
Mesh buildCylinder(float radius, float height, bool side, bool top, bool bottom, Tessellation t = {});
Mesh buildSphere(float radius, Tessellation t = {});

// What the builders above make, worked out without making it: for counting and for
// checking memory before building.
struct PrimitiveSize {
    std::size_t triangles = 0, vertices = 0;
    Bounds bounds;
};
PrimitiveSize boxSize(std::array<float, 3> size);
PrimitiveSize coneSize(float bottomRadius, float height, bool side, bool bottom, Tessellation t = {});
PrimitiveSize cylinderSize(float radius, float height, bool side, bool top, bool bottom, Tessellation t = {});
PrimitiveSize sphereSize(float radius, Tessellation t = {});

} // namespace vistaro::geometry
