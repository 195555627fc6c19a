/*
 * Turns 2D figures given by radii, angles or flat x y arrays into a Mesh in the plane z = 0,
 * either as line segments, points or indexed triangles. The round figures check their radius
 * first, reduce their angles to a sweep, choose a step count from the tessellation and then place
 * vertices before linking them by index. Outlines share one arc routine and carry positions only,
 * while filled figures also get a normal and texture coordinates per vertex. Each call fills its
 * own Mesh, so nothing is kept between calls, and a refused radius gives back an empty one.
 */
#include "geometry/detail/Geometry2D.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vistaro::geometry {
namespace {

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

// One vertex of a filled figure facing +Z; (s, t) across the square of side 2 * extent.
std::uint32_t addFlat(Mesh &m, float x, float y, float extent)
{
    // Taken before the insertions, so that it is the index of the vertex about to be added.
    const auto v = std::uint32_t(m.vertexCount());
    m.positions.insert(m.positions.end(), {x, y, 0.f});
    m.normals.insert(m.normals.end(), {0.f, 0.f, 1.f});
    // x = -extent maps to 0, the centre to 0.5 and x = extent to 1; the fallback of 1 keeps the
    // division defined for an extent of 0.
    const float e = extent > 0 ? extent : 1.f;
    m.texCoords.insert(m.texCoords.end(), {0.5f + 0.5f * x / e, 0.5f + 0.5f * y / e});
    m.bounds.extend(x, y, 0);
    return v;
}

std::uint32_t addPoint(Mesh &m, float x, float y)
{
    const auto v = std::uint32_t(m.vertexCount());
    m.positions.insert(m.positions.end(), {x, y, 0.f});
    m.bounds.extend(x, y, 0);
    return v;
}

// Angles from start to end counter-clockwise: the sweep in (0, 2 pi].
float sweepOf(float start, float end)
{
    // fmod keeps the sign of end - start, so a clockwise difference comes out negative and gains
    // one turn: start 3, end 1 gives -2, then about 4.283. Equal angles give 0 and so a whole
    // turn. A tiny positive remainder would pass 2 pi after the addition, hence the final min.
    float sweep = std::fmod(end - start, kTwoPi);
    if (sweep <= 1e-6f) sweep += kTwoPi;
    return std::min(sweep, kTwoPi);
}

int stepsFor(float sweep, const Tessellation &t)
{
    // The segment count is for a whole turn, and an arc gets its share rounded up: 32 segments
    // over a quarter turn make 8 steps. The small subtraction stops float noise just above a whole
    // number from adding a step; at least one step remains for the shortest arc.
    const int full = std::clamp(t.segments, 3, 4096);
    return std::max(1, int(std::ceil(full * sweep / kTwoPi - 1e-4f)));
}

bool checkRadius(float r, const char *node, vrml::DiagnosticSink &warnings)
{
    // Zero is refused silently, negative and infinite values with a warning. NaN fails both
    // comparisons and is caught by isfinite.
    if (r > 0 && std::isfinite(r)) return true;
    if (r < 0 || !std::isfinite(r)) warnings.warning(std::string(node) + ": radius must be positive; nothing drawn");
    return false;
}

// Line strip along the arc, closed when it goes all the way round.
Mesh arcLines(float radius, float start, float sweep, const Tessellation &t)
{
    Mesh m;
    m.primitive = Primitive::Lines;
    const int steps = stepsFor(sweep, t);
    // A closed arc leaves out the end point, which would coincide with the first, and is joined by
    // an extra segment back to index 0. The tolerance absorbs rounding in the sweep.
    const bool closed = sweep >= kTwoPi - 1e-5f;
    const int points = closed ? steps : steps + 1;
    for (int i = 0; i < points; ++i) {
        const float a = start + sweep * float(i) / float(steps);
        addPoint(m, radius * std::cos(a), radius * std::sin(a));
    }
    for (int i = 0; i + 1 < points; ++i) m.indices.insert(m.indices.end(), {std::uint32_t(i), std::uint32_t(i + 1)});
    if (closed) m.indices.insert(m.indices.end(), {std::uint32_t(points - 1), 0u});
    return m;
}

} // namespace

Mesh buildArc2D(float radius, float startAngle, float endAngle, vrml::DiagnosticSink &warnings, Tessellation t)
{
    if (!checkRadius(radius, "Arc2D", warnings)) return {};
    return arcLines(radius, startAngle, sweepOf(startAngle, endAngle), t);
}

Mesh buildCircle2D(float radius, vrml::DiagnosticSink &warnings, Tessellation t)
{
    if (!checkRadius(radius, "Circle2D", warnings)) return {};
    return arcLines(radius, 0, kTwoPi, t);
}

Mesh buildArcClose2D(float radius, float startAngle, float endAngle, bool chord, bool solid,
                     vrml::DiagnosticSink &warnings, Tessellation t)
{
    if (!checkRadius(radius, "ArcClose2D", warnings)) return {};
    const float sweep = sweepOf(startAngle, endAngle);
    const int steps = stepsFor(sweep, t);
    Mesh m;
    m.solid = solid;
    // PIE fans from the centre; CHORD fans from the arc's first point.
    const std::uint32_t hub = chord ? 0 : addFlat(m, 0, 0, radius);
    // 1 for PIE, whose hub is vertex 0, and 0 for CHORD, where the hub is the first arc point
    // itself.
    const std::uint32_t first = std::uint32_t(m.vertexCount());
    for (int i = 0; i <= steps; ++i) {
        const float a = startAngle + sweep * float(i) / float(steps);
        addFlat(m, radius * std::cos(a), radius * std::sin(a), radius);
    }
    // With CHORD the triangle at i = 0 would use the hub twice, so the fan starts one later: 4
    // steps give 4 triangles for PIE and 3 for CHORD.
    for (int i = chord ? 1 : 0; i < steps; ++i)
        m.indices.insert(m.indices.end(), {hub, first + std::uint32_t(i), first + std::uint32_t(i + 1)});
    return m;
}

Mesh buildDisk2D(float innerRadius, float outerRadius, bool solid, vrml::DiagnosticSink &warnings, Tessellation t)
{
    if (!checkRadius(outerRadius, "Disk2D", warnings)) return {};
    if (innerRadius < 0 || innerRadius > outerRadius || !std::isfinite(innerRadius)) {
        warnings.warning("Disk2D: innerRadius must be between 0 and outerRadius; nothing drawn");
        return {};
    }
    // A ring of no width has no area to fill, so it becomes an outline, and solid is not applied.
    if (innerRadius == outerRadius) return arcLines(outerRadius, 0, kTwoPi, t);
    const int steps = stepsFor(kTwoPi, t);
    Mesh m;
    m.solid = solid;
    if (innerRadius == 0) {
        const std::uint32_t centre = addFlat(m, 0, 0, outerRadius);
        for (int i = 0; i < steps; ++i) {
            const float a = kTwoPi * float(i) / float(steps);
            addFlat(m, outerRadius * std::cos(a), outerRadius * std::sin(a), outerRadius);
        }
        // The modulo joins the last rim vertex to the first: with 4 steps the last triangle is 0,
        // 4, 1.
        for (int i = 0; i < steps; ++i)
            m.indices.insert(m.indices.end(), {centre, 1 + std::uint32_t(i), 1 + std::uint32_t((i + 1) % steps)});
        return m;
    }
    for (int i = 0; i < steps; ++i) {
        const float a = kTwoPi * float(i) / float(steps), c = std::cos(a), s = std::sin(a);
        addFlat(m, outerRadius * c, outerRadius * s, outerRadius);
        // The inner rim is mapped with the outer radius too, so the texture lies as on a full disc
        // with the middle cut out.
        addFlat(m, innerRadius * c, innerRadius * s, outerRadius);
    }
    for (int i = 0; i < steps; ++i) {
        // Outer vertices sit at even indices, inner ones right after them. With 4 steps the last
        // cell has o0 = 6, i0 = 7 and wraps to o1 = 0, i1 = 1.
        const std::uint32_t o0 = 2 * i, i0 = o0 + 1, o1 = 2 * ((i + 1) % steps), i1 = o1 + 1;
        m.indices.insert(m.indices.end(), {o0, o1, i1, o0, i1, i0});
    }
    return m;
}

Mesh buildPolyline2D(std::span<const float> points)
{
    Mesh m;
    m.primitive = Primitive::Lines;
    // An odd trailing value is ignored. A single point gives a vertex but no segment, and i + 1 <
    // n avoids the unsigned wrap that n - 1 would have at n = 0.
    const std::size_t n = points.size() / 2;
    for (std::size_t i = 0; i < n; ++i) addPoint(m, points[2 * i], points[2 * i + 1]);
    for (std::size_t i = 0; i + 1 < n; ++i) m.indices.insert(m.indices.end(), {std::uint32_t(i), std::uint32_t(i + 1)});
    return m;
}

Mesh buildPolypoint2D(std::span<const float> points)
{
    Mesh m;
    m.primitive = Primitive::Points;
    const std::size_t n = points.size() / 2;
    for (std::size_t i = 0; i < n; ++i) m.indices.push_back(addPoint(m, points[2 * i], points[2 * i + 1]));
    return m;
}

Mesh buildRectangle2D(float width, float height, bool solid)
{
    Mesh m;
    m.solid = solid;
    // Taking absolute values keeps the corners counter-clockwise for a negative width or height.
    const float w = std::fabs(width) / 2, h = std::fabs(height) / 2;
    if (w == 0 || h == 0) return m;
    const float corners[4][4] = {{-w, -h, 0, 0}, {w, -h, 1, 0}, {w, h, 1, 1}, {-w, h, 0, 1}};
    for (const auto &c : corners) {
        m.positions.insert(m.positions.end(), {c[0], c[1], 0.f});
        m.normals.insert(m.normals.end(), {0.f, 0.f, 1.f});
        m.texCoords.insert(m.texCoords.end(), {c[2], c[3]});
        m.bounds.extend(c[0], c[1], 0);
    }
    m.indices = {0, 1, 2, 0, 2, 3};
    return m;
}

Mesh buildTriangleSet2D(std::span<const float> vertices, bool solid, vrml::DiagnosticSink &warnings)
{
    Mesh m;
    m.solid = solid;
    const std::size_t n = vertices.size() / 2;
    if (n % 3)
        warnings.warning("TriangleSet2D: " + std::to_string(n % 3) +
                           " vertices after the last whole triangle; left out");
    // 7 vertices leave 6 in use. The texture box below spans only these, so a left-out vertex does
    // not stretch it, and the early return protects the reads of the first point.
    const std::size_t used = n - n % 3;
    if (used == 0) return m;
    float minX = vertices[0], maxX = vertices[0], minY = vertices[1], maxY = vertices[1];
    for (std::size_t i = 0; i < used; ++i) {
        minX = std::min(minX, vertices[2 * i]), maxX = std::max(maxX, vertices[2 * i]);
        minY = std::min(minY, vertices[2 * i + 1]), maxY = std::max(maxY, vertices[2 * i + 1]);
    }
    // A side of no length is divided by 1 instead, giving 0 for that coordinate.
    const float sx = maxX > minX ? maxX - minX : 1, sy = maxY > minY ? maxY - minY : 1;
    for (std::size_t i = 0; i < used; ++i) {
        const float x = vertices[2 * i], y = vertices[2 * i + 1];
        m.positions.insert(m.positions.end(), {x, y, 0.f});
        m.normals.insert(m.normals.end(), {0.f, 0.f, 1.f});
        m.texCoords.insert(m.texCoords.end(), {(x - minX) / sx, (y - minY) / sy});
        m.bounds.extend(x, y, 0);
        m.indices.push_back(std::uint32_t(i));
    }
    return m;
}

// 32 bytes are eight 4-byte floats and 24 are six 4-byte indices, so 100 points give 11200.
std::size_t geometry2DBuildBytes(std::size_t points)
{
    // Position, normal and texture coordinate per vertex, up to six indices per point,
    // arrays growing by doubling.
    return 2 * points * (32 + 24);
}

} // namespace vistaro::geometry
