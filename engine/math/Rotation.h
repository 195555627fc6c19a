#pragma once
// Rotations: unit quaternions for composing and interpolating, axis-angle for
// VRML's SFRotation.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "math/Vec.h"

namespace vistaro::math {

// Unit quaternion (x, y, z, w).
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;

    static Quat fromAxisAngle(Vec3 axis, float angle)
    {
        Vec3 a = normalize(axis);
        if (a == Vec3{}) return {};
        float s = std::sin(angle * 0.5f);
        return {a.x * s, a.y * s, a.z * s, std::cos(angle * 0.5f)};
    }
    // Rotation taking unit vector a onto unit vector b along the shortest arc.
    static Quat fromTo(Vec3 a, Vec3 b)
    {
        a = normalize(a);
        b = normalize(b);
        float d = dot(a, b);
        if (d < -0.999999f) {
            Vec3 axis = cross(Vec3{1, 0, 0}, a);
            if (length(axis) < 1e-6f) axis = cross(Vec3{0, 1, 0}, a);
            return fromAxisAngle(axis, std::numbers::pi_v<float>);
        }
        Vec3 c = cross(a, b);
        Quat q{c.x, c.y, c.z, 1 + d};
        return q.normalized();
    }
    Quat normalized() const
    {
        float l = std::sqrt(x * x + y * y + z * z + w * w);
        return l > 0 ? Quat{x / l, y / l, z / l, w / l} : Quat{};
    }
    Quat conjugate() const { return {-x, -y, -z, w}; }
    // Axis-angle (axis normalised; angle in [0, 2pi)); identity gives axis 0 0 1.
    void toAxisAngle(Vec3 &axis, float &angle) const
    {
        Quat q = normalized();
        float s = std::sqrt(std::max(0.f, 1 - q.w * q.w));
        angle = 2 * std::acos(std::clamp(q.w, -1.f, 1.f));
        if (s < 1e-6f) {
            axis = {0, 0, 1};
            angle = 0;
        } else {
            axis = {q.x / s, q.y / s, q.z / s};
        }
    }
    // a * b applies b first, then a.
    friend Quat operator*(Quat a, Quat b)
    {
        return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
    }
    Vec3 rotate(Vec3 v) const
    {
        Vec3 u{x, y, z};
        Vec3 t = 2.f * cross(u, v);
        return v + w * t + cross(u, t);
    }
};

inline float dot(Quat a, Quat b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// Spherical interpolation along the shorter arc.
inline Quat slerp(Quat a, Quat b, float t)
{
    float d = dot(a, b);
    if (d < 0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        d = -d;
    }
    float wa, wb;
    if (d > 0.9995f) {
        wa = 1 - t;
        wb = t;
    } else {
        float th = std::acos(std::min(d, 1.f));
        float s = std::sin(th);
        wa = std::sin((1 - t) * th) / s;
        wb = std::sin(t * th) / s;
    }
    return Quat{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w}.normalized();
}

// Axis + angle in radians (ISO/IEC 14772-1 §5.8 SFRotation).
struct Rotation {
    Vec3 axis{0, 0, 1};
    float angle = 0;
    Quat quat() const { return Quat::fromAxisAngle(axis, angle); }
    static Rotation fromQuat(Quat q)
    {
        Rotation r;
        q.toAxisAngle(r.axis, r.angle);
        return r;
    }
};

} // namespace vistaro::math
