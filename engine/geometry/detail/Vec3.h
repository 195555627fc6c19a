#pragma once
// Minimal float vector maths shared by the builders (not part of the public API).
#include <cmath>

namespace vistaro::geometry::detail {

struct V3 {
    float x = 0, y = 0, z = 0;
};

inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 &operator+=(V3 &a, V3 b) { a.x += b.x; a.y += b.y; a.z += b.z; return a; }
inline bool operator==(V3 a, V3 b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline V3 operator-(V3 a) { return {-a.x, -a.y, -a.z}; }
inline float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(V3 a) { return std::sqrt(dot(a, a)); }

// Unit vector, or `fallback` when `a` has no usable direction (zero, NaN, inf).
inline V3 normalizedOr(V3 a, V3 fallback)
{
    const float len = length(a);
    if (!(len > 1e-30f) || !std::isfinite(len)) return fallback;
    return a * (1.0f / len);
}

inline V3 load3(const float *p) { return {p[0], p[1], p[2]}; }

// Rotates v about the unit axis by angle (Rodrigues).
inline V3 rotate(V3 v, V3 axis, float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}

} // namespace vistaro::geometry::detail
