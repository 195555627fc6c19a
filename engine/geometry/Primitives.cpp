#include "Primitives.h"

#include "math/Vec.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vistaro::geometry {
namespace {

using math::Vec3;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

std::uint32_t addVertex(Mesh &m, Vec3 p, Vec3 n, float s, float t)
{
    const auto v = std::uint32_t(m.vertexCount());
    m.positions.insert(m.positions.end(), {p.x, p.y, p.z});
    m.normals.insert(m.normals.end(), {n.x, n.y, n.z});
    m.texCoords.insert(m.texCoords.end(), {s, t});
    m.bounds.extend(p.x, p.y, p.z);
    return v;
}

void addTriangle(Mesh &m, std::uint32_t a, std::uint32_t b, std::uint32_t c) { m.indices.insert(m.indices.end(), {a, b, c}); }

// Direction around the Y axis at texture coordinate s: s = 0 at the back (-Z),
// then -X, +Z, +X, i.e. counter-clockwise seen from above.
Vec3 around(float s) { return {-std::sin(kTwoPi * s), 0, -std::cos(kTwoPi * s)}; }

int clampSegments(int n, int least) { return std::clamp(n, least, 4096); }

// Flat disc at height y facing +Y (up) or -Y. Top: right side up when tilted
// toward +Z; bottom: right side up when tilted toward -Z.
void addCap(Mesh &m, float radius, float y, bool up, int segments)
{
    const Vec3 n{0, up ? 1.0f : -1.0f, 0};
    const float tz = up ? -1.0f : 1.0f;
    const std::uint32_t centre = addVertex(m, {0, y, 0}, n, 0.5f, 0.5f);
    const std::uint32_t first = std::uint32_t(m.vertexCount());
    for (int i = 0; i < segments; ++i) {
        const Vec3 d = around(float(i) / segments);
        addVertex(m, {radius * d.x, y, radius * d.z}, n, 0.5f + 0.5f * d.x, 0.5f + 0.5f * tz * d.z);
    }
    for (int i = 0; i < segments; ++i) {
        const std::uint32_t a = first + i, b = first + (i + 1) % segments;
        if (up) addTriangle(m, centre, a, b);
        else addTriangle(m, centre, b, a);
    }
}

} // namespace

Mesh buildBox(std::array<float, 3> size)
{
    Mesh m;
    const Vec3 h{std::fabs(size[0]) / 2, std::fabs(size[1]) / 2, std::fabs(size[2]) / 2};
    // Per face: outward normal, then the directions of s and t on it (s x t = normal).
    struct Face { Vec3 n, s, t; };
    static const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   // front
        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}, // back
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  // right
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},  // left
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  // top: seen from above with -Z up
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},  // bottom: seen from below with +Z up
    };
    auto scale = [&](Vec3 v) { return Vec3{v.x * h.x, v.y * h.y, v.z * h.z}; };
    for (const Face &f : faces) {
        const Vec3 c = scale(f.n), s = scale(f.s), t = scale(f.t);
        const std::uint32_t a = addVertex(m, c - s - t, f.n, 0, 0);
        addVertex(m, c + s - t, f.n, 1, 0);
        addVertex(m, c + s + t, f.n, 1, 1);
        addVertex(m, c - s + t, f.n, 0, 1);
        addTriangle(m, a, a + 1, a + 2);
        addTriangle(m, a, a + 2, a + 3);
    }
    return m;
}

Mesh buildCylinder(float radius, float height, bool side, bool top, bool bottom, Tessellation tess)
{
    Mesh m;
    m.solid = side && top && bottom; // open cylinders show their inside
    const int n = clampSegments(tess.segments, 3);
    const float r = std::fabs(radius), y = std::fabs(height) / 2;
    if (side) {
        const std::uint32_t first = std::uint32_t(m.vertexCount());
        for (int i = 0; i <= n; ++i) {
            const float s = float(i) / n;
            const Vec3 d = around(s);
            addVertex(m, {r * d.x, -y, r * d.z}, d, s, 0);
            addVertex(m, {r * d.x, y, r * d.z}, d, s, 1);
        }
        for (int i = 0; i < n; ++i) {
            const std::uint32_t b0 = first + 2 * i, t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
            addTriangle(m, b0, b1, t1);
            addTriangle(m, b0, t1, t0);
        }
    }
    if (top) addCap(m, r, y, true, n);
    if (bottom) addCap(m, r, -y, false, n);
    return m;
}

Mesh buildCone(float bottomRadius, float height, bool side, bool bottom, Tessellation tess)
{
    Mesh m;
    m.solid = side && bottom;
    const int n = clampSegments(tess.segments, 3);
    const float r = std::fabs(bottomRadius), h = std::fabs(height), y = h / 2;
    // Side normal: radial direction tilted up by the slope.
    auto normal = [&](float s) {
        const Vec3 d = around(s);
        return math::normalizedOr(Vec3{h * d.x, r, h * d.z}, Vec3{0, 1, 0});
    };
    if (side) {
        const std::uint32_t first = std::uint32_t(m.vertexCount());
        for (int i = 0; i <= n; ++i) {
            const float s = float(i) / n;
            const Vec3 d = around(s);
            addVertex(m, {r * d.x, -y, r * d.z}, normal(s), s, 0);
        }
        // One apex vertex per segment, with the segment's mid normal and s.
        for (int i = 0; i < n; ++i) {
            const float s = (i + 0.5f) / n;
            const std::uint32_t apex = addVertex(m, {0, y, 0}, normal(s), s, 1);
            addTriangle(m, first + i, first + i + 1, apex);
        }
    }
    if (bottom) addCap(m, r, -y, false, n);
    return m;
}

Mesh buildSphere(float radius, Tessellation tess)
{
    Mesh m;
    const int n = clampSegments(tess.segments, 3), rings = clampSegments(tess.rings, 2);
    const float r = std::fabs(radius);
    // Rows from the north pole (t = 1) to the south pole (t = 0); the pole rows
    // get one vertex per segment so each pole triangle has its own s.
    for (int j = 0; j <= rings; ++j) {
        const float theta = std::numbers::pi_v<float> * j / rings;
        const float t = 1 - float(j) / rings;
        const bool pole = j == 0 || j == rings;
        for (int i = 0; i <= n; ++i) {
            const float s = pole ? std::min(1.0f, (i + 0.5f) / n) : float(i) / n;
            const Vec3 d = around(s);
            const Vec3 nrm{std::sin(theta) * d.x, std::cos(theta), std::sin(theta) * d.z};
            addVertex(m, nrm * r, nrm, s, t);
        }
    }
    const std::uint32_t row = std::uint32_t(n + 1);
    for (int j = 0; j < rings; ++j) {
        for (int i = 0; i < n; ++i) {
            const std::uint32_t u0 = j * row + i, u1 = u0 + 1, l0 = u0 + row, l1 = l0 + 1;
            if (j == 0) addTriangle(m, l0, l1, u0);
            else if (j == rings - 1) addTriangle(m, l0, u1, u0);
            else {
                addTriangle(m, l0, l1, u1);
                addTriangle(m, l0, u1, u0);
            }
        }
    }
    return m;
}

namespace {

// Extent of the unit ring of `segments` directions around Y as the builders place them.
struct Ring {
    float minX = 0, maxX = 0, minZ = 0, maxZ = 0;
};
Ring ring(int segments)
{
    Ring r{1, -1, 1, -1};
    for (int i = 0; i < segments; ++i) {
        const Vec3 d = around(float(i) / segments);
        r.minX = std::min(r.minX, d.x);
        r.maxX = std::max(r.maxX, d.x);
        r.minZ = std::min(r.minZ, d.z);
        r.maxZ = std::max(r.maxZ, d.z);
    }
    return r;
}

void extendRing(Bounds &b, const Ring &r, float radius, float y)
{
    b.extend(radius * r.minX, y, radius * r.minZ);
    b.extend(radius * r.maxX, y, radius * r.maxZ);
}

} // namespace

PrimitiveSize boxSize(std::array<float, 3> size)
{
    PrimitiveSize p{12, 24, {}};
    const float x = std::fabs(size[0]) / 2, y = std::fabs(size[1]) / 2, z = std::fabs(size[2]) / 2;
    p.bounds.extend(-x, -y, -z);
    p.bounds.extend(x, y, z);
    return p;
}

PrimitiveSize cylinderSize(float radius, float height, bool side, bool top, bool bottom, Tessellation tess)
{
    PrimitiveSize p;
    const int n = clampSegments(tess.segments, 3);
    const float r = std::fabs(radius), y = std::fabs(height) / 2;
    const Ring around = ring(n);
    const std::size_t caps = std::size_t(top) + std::size_t(bottom);
    p.triangles = (side ? 2 * std::size_t(n) : 0) + caps * n;
    p.vertices = (side ? 2 * std::size_t(n + 1) : 0) + caps * std::size_t(n + 1);
    if (side || top) extendRing(p.bounds, around, r, y);
    if (side || bottom) extendRing(p.bounds, around, r, -y);
    return p;
}

PrimitiveSize coneSize(float bottomRadius, float height, bool side, bool bottom, Tessellation tess)
{
    PrimitiveSize p;
    const int n = clampSegments(tess.segments, 3);
    const float r = std::fabs(bottomRadius), y = std::fabs(height) / 2;
    p.triangles = (side ? std::size_t(n) : 0) + (bottom ? std::size_t(n) : 0);
    p.vertices = (side ? std::size_t(2 * n + 1) : 0) + (bottom ? std::size_t(n + 1) : 0);
    if (side || bottom) extendRing(p.bounds, ring(n), r, -y);
    if (side) p.bounds.extend(0, y, 0);
    return p;
}

PrimitiveSize sphereSize(float radius, Tessellation tess)
{
    PrimitiveSize p;
    const int n = clampSegments(tess.segments, 3), rings = clampSegments(tess.rings, 2);
    p.triangles = 2 * std::size_t(n) * std::size_t(rings - 1);
    p.vertices = std::size_t(n + 1) * std::size_t(rings + 1);
    // Widest row: the equator when the rows meet it, else the row nearest to it.
    float widest = 0;
    for (int j = 1; j < rings; ++j) widest = std::max(widest, std::sin(std::numbers::pi_v<float> * j / rings));
    const float r = std::fabs(radius);
    extendRing(p.bounds, ring(n), r * widest, 0);
    p.bounds.extend(0, -r, 0);
    p.bounds.extend(0, r, 0);
    return p;
}

} // namespace vistaro::geometry
