#pragma once
// Float vectors for the whole engine: the scene model's SFVec2f/SFVec3f values, the
// builders' arithmetic, the runtime's picking and collision. Plain aggregates, so
// arrays of them keep the layout of packed floats.
#include <algorithm>
#include <cmath>

namespace vistaro::math {

struct Vec2 {
    float x = 0, y = 0;
    float &operator[](int i) { return i == 0 ? x : y; }
    float operator[](int i) const { return i == 0 ? x : y; }
    friend constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
    friend constexpr bool operator==(const Vec2 &, const Vec2 &) = default;
};

struct Vec3 {
    float x = 0, y = 0, z = 0;
    float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Vec3 operator*(float s, Vec3 a) { return a * s; }
    friend constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
    constexpr Vec3 &operator+=(Vec3 b) { return *this = *this + b; }
    constexpr Vec3 &operator-=(Vec3 b) { return *this = *this - b; }
    constexpr Vec3 &operator*=(float s) { return *this = *this * s; }
    friend constexpr bool operator==(const Vec3 &, const Vec3 &) = default;
};

struct Vec4 {
    float x = 0, y = 0, z = 0, w = 0;
    float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
    friend constexpr bool operator==(const Vec4 &, const Vec4 &) = default;
};

constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
// Zero for the zero vector.
inline Vec3 normalize(Vec3 a)
{
    float l = length(a);
    return l > 0 ? a / l : Vec3{};
}
// Unit vector, or `fallback` when `a` has no usable direction (zero, NaN, inf).
inline Vec3 normalizedOr(Vec3 a, Vec3 fallback)
{
    const float len = length(a);
    if (!(len > 1e-30f) || !std::isfinite(len)) return fallback;
    return a * (1.0f / len);
}
inline Vec3 vmin(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
inline Vec3 vmax(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
constexpr Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }
inline Vec3 load3(const float *p) { return {p[0], p[1], p[2]}; }

// Rotates v about the unit axis by the angle whose cosine and sine are c and s (Rodrigues),
// for turning several vectors by one angle.
inline Vec3 rotate(Vec3 v, Vec3 axis, float c, float s)
{
    return v * c + cross(axis, v) * s + axis * (dot(axis, v) * (1 - c));
}
inline Vec3 rotate(Vec3 v, Vec3 axis, float angle) { return rotate(v, axis, std::cos(angle), std::sin(angle)); }

} // namespace vistaro::math
