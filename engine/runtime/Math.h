#pragma once
// Small vector/rotation/matrix toolkit for the runtime (events, sensors, picking,
// collision). Kept free of Qt GUI so the runtime stays headless.
#include <algorithm>
#include <array>
#include <cmath>

namespace vistaro::runtime {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    constexpr Vec3() = default;
    constexpr Vec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    float &operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
    float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
    friend constexpr Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
    friend constexpr Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
    friend constexpr Vec3 operator-(Vec3 a) { return {-a.x, -a.y, -a.z}; }
    friend constexpr Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
    friend constexpr Vec3 operator*(float s, Vec3 a) { return a * s; }
    friend constexpr Vec3 operator/(Vec3 a, float s) { return {a.x / s, a.y / s, a.z / s}; }
    Vec3 &operator+=(Vec3 b) { return *this = *this + b; }
    Vec3 &operator-=(Vec3 b) { return *this = *this - b; }
    Vec3 &operator*=(float s) { return *this = *this * s; }
    friend constexpr bool operator==(Vec3, Vec3) = default;
};

constexpr float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length(Vec3 a) { return std::sqrt(dot(a, a)); }
inline Vec3 normalize(Vec3 a)
{
    float l = length(a);
    return l > 0 ? a / l : Vec3{};
}
inline Vec3 vmin(Vec3 a, Vec3 b) { return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)}; }
inline Vec3 vmax(Vec3 a, Vec3 b) { return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)}; }
constexpr Vec3 lerp(Vec3 a, Vec3 b, float t) { return a + (b - a) * t; }

struct Vec2 {
    float x = 0, y = 0;
    friend constexpr bool operator==(Vec2, Vec2) = default;
};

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
            return fromAxisAngle(axis, float(M_PI));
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

// VRML SFRotation: axis + angle in radians.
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

// Column-major 4x4 affine matrix (m[col][row]), double precision so that deep
// transform chains and large world coordinates keep their accuracy.
struct Mat4 {
    std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

    static Mat4 translation(Vec3 t)
    {
        Mat4 r;
        r.m[3] = {t.x, t.y, t.z, 1};
        return r;
    }
    static Mat4 scale(Vec3 s)
    {
        Mat4 r;
        r.m[0][0] = s.x;
        r.m[1][1] = s.y;
        r.m[2][2] = s.z;
        return r;
    }
    static Mat4 rotation(Quat q)
    {
        q = q.normalized();
        double x = q.x, y = q.y, z = q.z, w = q.w;
        Mat4 r;
        r.m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
        r.m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
        r.m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
        return r;
    }
    static Mat4 rotation(const Rotation &r) { return rotation(r.quat()); }

    friend Mat4 operator*(const Mat4 &a, const Mat4 &b)
    {
        Mat4 r;
        for (int c = 0; c < 4; ++c)
            for (int row = 0; row < 4; ++row) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += a.m[k][row] * b.m[c][k];
                r.m[c][row] = s;
            }
        return r;
    }
    Vec3 point(Vec3 p) const
    {
        return {float(m[0][0] * p.x + m[1][0] * p.y + m[2][0] * p.z + m[3][0]),
                float(m[0][1] * p.x + m[1][1] * p.y + m[2][1] * p.z + m[3][1]),
                float(m[0][2] * p.x + m[1][2] * p.y + m[2][2] * p.z + m[3][2])};
    }
    Vec3 vector(Vec3 v) const
    {
        return {float(m[0][0] * v.x + m[1][0] * v.y + m[2][0] * v.z),
                float(m[0][1] * v.x + m[1][1] * v.y + m[2][1] * v.z),
                float(m[0][2] * v.x + m[1][2] * v.y + m[2][2] * v.z)};
    }
    // Normals transform by the inverse transpose.
    Vec3 normal(Vec3 n) const
    {
        Mat4 inv = inverse();
        return normalize({float(inv.m[0][0] * n.x + inv.m[0][1] * n.y + inv.m[0][2] * n.z),
                          float(inv.m[1][0] * n.x + inv.m[1][1] * n.y + inv.m[1][2] * n.z),
                          float(inv.m[2][0] * n.x + inv.m[2][1] * n.y + inv.m[2][2] * n.z)});
    }
    Vec3 translationPart() const { return {float(m[3][0]), float(m[3][1]), float(m[3][2])}; }

    // General affine inverse (the upper 3x3 may be singular for a zero scale:
    // then the identity is returned rather than garbage).
    Mat4 inverse() const
    {
        auto A = [this](int r, int c) { return m[c][r]; };
        double det = A(0, 0) * (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) -
                     A(0, 1) * (A(1, 0) * A(2, 2) - A(1, 2) * A(2, 0)) +
                     A(0, 2) * (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0));
        if (std::abs(det) < 1e-300) return {};
        double id = 1 / det;
        Mat4 r;
        auto set = [&r](int row, int col, double v) { r.m[col][row] = v; };
        set(0, 0, (A(1, 1) * A(2, 2) - A(1, 2) * A(2, 1)) * id);
        set(0, 1, (A(0, 2) * A(2, 1) - A(0, 1) * A(2, 2)) * id);
        set(0, 2, (A(0, 1) * A(1, 2) - A(0, 2) * A(1, 1)) * id);
        set(1, 0, (A(1, 2) * A(2, 0) - A(1, 0) * A(2, 2)) * id);
        set(1, 1, (A(0, 0) * A(2, 2) - A(0, 2) * A(2, 0)) * id);
        set(1, 2, (A(0, 2) * A(1, 0) - A(0, 0) * A(1, 2)) * id);
        set(2, 0, (A(1, 0) * A(2, 1) - A(1, 1) * A(2, 0)) * id);
        set(2, 1, (A(0, 1) * A(2, 0) - A(0, 0) * A(2, 1)) * id);
        set(2, 2, (A(0, 0) * A(1, 1) - A(0, 1) * A(1, 0)) * id);
        for (int row = 0; row < 3; ++row)
            r.m[3][row] = -(r.m[0][row] * m[3][0] + r.m[1][row] * m[3][1] + r.m[2][row] * m[3][2]);
        return r;
    }
};

// VRML Transform: T * C * R * SR * S * -SR * -C (ISO/IEC 14772-1 §6.52).
inline Mat4 transformMatrix(Vec3 translation, const Rotation &rotation, Vec3 scale, const Rotation &scaleOrientation,
                            Vec3 center)
{
    return Mat4::translation(translation) * Mat4::translation(center) * Mat4::rotation(rotation) *
           Mat4::rotation(scaleOrientation) * Mat4::scale(scale) * Mat4::rotation(scaleOrientation.quat().conjugate()) *
           Mat4::translation(-center);
}

struct Ray {
    Vec3 origin;
    Vec3 direction; // need not be unit length; hit distances are in units of it
};

} // namespace vistaro::runtime
