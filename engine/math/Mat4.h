/*
 * Builds, combines, applies and inverts affine transforms. The factories start from the identity
 * and fill in their own part, operator* chains them with the right-hand one applied first, and
 * transformMatrix assembles a whole scene transform that way. Results are rounded to float when a
 * point, vector or normal comes out. The bottom row is taken to be 0 0 0 1: applying and inverting
 * never read it.
 */
#pragma once
#include <array>
#include <cmath>

#include "math/Rotation.h"
#include "math/Vec.h"

namespace vistaro::math {

// Column-major 4x4 affine matrix (m[col][row]), double precision so that deep
// transform chains and large world coordinates keep their accuracy.
struct Mat4 {
    // Each inner brace is a column, so m[3] holds the translation.
    std::array<std::array<double, 4>, 4> m{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

    // Swaps the order of the indices: (0, 3) reads m[3][0], the x translation. Box and Frustum
    // templates rely on this (row, col) form.
    double operator()(int row, int col) const { return m[std::size_t(col)][std::size_t(row)]; }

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
        // The formula below holds for unit quaternions only; a zero quaternion becomes the
        // identity here.
        q = q.normalized();
        double x = q.x, y = q.y, z = q.z, w = q.w;
        Mat4 r;
        // For 90 degrees about z, z and w are both about 0.7071, so this column is (0, 1, 0): x
        // turns to y.
        r.m[0] = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0};
        r.m[1] = {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0};
        r.m[2] = {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0};
        return r;
    }
    static Mat4 rotation(const Rotation &r) { return rotation(r.quat()); }

    // Order matters: translation by 5 times scale by 2 takes x = 1 to 7, the reverse product to
    // 12.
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
        // The indices below walk the inverse's columns, which applies its transpose. For a
        // singular matrix the inverse is the identity, so n is returned merely normalised.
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
        // The limit is tiny so that small scales still invert: 1e-30 on each axis gives a
        // determinant of about 1e-90.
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
        // Needs the finished 3x3 part: the new translation is minus that part times the old one.
        // Scale 2 with translation 6 inverts to scale 0.5 with translation -3.
        for (int row = 0; row < 3; ++row)
            r.m[3][row] = -(r.m[0][row] * m[3][0] + r.m[1][row] * m[3][1] + r.m[2][row] * m[3][2]);
        return r;
    }
};

// Transform node: T * C * R * SR * S * -SR * -C (ISO/IEC 14772-1 §6.52).
inline Mat4 transformMatrix(Vec3 translation, const Rotation &rotation, Vec3 scale, const Rotation &scaleOrientation,
                            Vec3 center)
{
    // Read from right to left. The conjugate undoes scaleOrientation after it has lined up the
    // scale axes, so with a uniform scale the two cancel.
    return Mat4::translation(translation) * Mat4::translation(center) * Mat4::rotation(rotation) *
           Mat4::rotation(scaleOrientation) * Mat4::scale(scale) * Mat4::rotation(scaleOrientation.quat().conjugate()) *
           Mat4::translation(-center);
}

} // namespace vistaro::math
