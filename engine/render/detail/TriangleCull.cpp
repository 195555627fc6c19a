#include "render/detail/TriangleCull.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

namespace vistaro::render {

namespace {

// Vertices further off screen than this (in normalised device units) are left to GL's
// clipper: their window positions lose the precision the tests rely on.
constexpr float kGuard = 4.0f;
// Above this margin a dense mesh's triangles are too uncertain to drop.
constexpr float kMostMargin = 0.125f;
// A float product's rounding, per operation; a 4-vector dot product and the two matrix
// stages of the vertex shader against our one are well inside 16 of them.
constexpr float kRounding = 16.0f * std::numeric_limits<float>::epsilon() / 2.0f;

// Thin triangles (a steep mesh's slivers) are tested line by line where their box spans at
// most this many pixel centres across.
constexpr int kExactLines = 4;

// Triangles whose box holds more pixel centres than this are neither marked nor tested for
// being hidden: a dense mesh's triangles are smaller (its slivers as tall as a few tens of
// pixels), and a big one is cheap for GL against the work of testing each of its centres.
constexpr int kHiddenCentres = 96;

// Whether the triangle (u, v) grown by m holds a centre of lines first..last (u = line + 0.5)
// at some v = row + 0.5 with row in [0, rows). The part of a triangle within a slab is a
// convex polygon: its extent along v comes from the corners inside the slab and the edges'
// crossings of the slab's sides.
bool holdsCentre(const float (&u)[3], const float (&v)[3], int first, int last, int rows, float m)
{
    float slope[3];
    for (int k = 0; k < 3; ++k) {
        const int n = k == 2 ? 0 : k + 1;
        slope[k] = u[k] == u[n] ? 0.0f : (v[n] - v[k]) / (u[n] - u[k]);
    }
    for (int line = first; line <= last; ++line) {
        const float sides[2] = {float(line) + 0.5f - m, float(line) + 0.5f + m};
        float low = std::numeric_limits<float>::max(), high = std::numeric_limits<float>::lowest();
        for (int k = 0; k < 3; ++k) {
            if (u[k] >= sides[0] && u[k] <= sides[1]) {
                low = std::min(low, v[k]);
                high = std::max(high, v[k]);
            }
            const int n = k == 2 ? 0 : k + 1;
            if (u[k] == u[n]) continue; // along the slab: its ends are corners, counted above
            for (const float side : sides) {
                if ((u[k] - side) * (u[n] - side) > 0.0f) continue;
                const float at = v[k] + (side - u[k]) * slope[k];
                low = std::min(low, at);
                high = std::max(high, at);
            }
        }
        if (low > high) continue;
        const float bottom = std::max(std::ceil(low - m - 0.5f), 0.0f);
        const float top = std::min(std::floor(high + m - 0.5f), float(rows - 1));
        if (bottom <= top) return true;
    }
    return false;
}

// v clamped to [-0.5, high]; a clipped vertex's NaN comes out as -0.5, a number to convert.
float within(float v, float high) { return std::min(high, std::max(-0.5f, v)); }

QMatrix4x4 absolute(const QMatrix4x4 &m)
{
    QMatrix4x4 a;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) a(r, c) = std::abs(m(r, c));
    return a;
}

} // namespace

CullRule cullRule(const QMatrix4x4 &viewProjection, const QMatrix4x4 &model, int width, int height,
                  const geometry::Bounds &bounds, float nearestW, const CullRequest &request)
{
    CullRule rule;
    rule.clip = viewProjection * model;
    rule.width = width;
    rule.height = height;
    if (bounds.empty() || width <= 0 || height <= 0) return rule;
    // The rounding of clip coordinates grows with the sizes summed, not with the result:
    // |VP| |M| |p| bounds every term the shader's two products add.
    const QMatrix4x4 magnitude = absolute(viewProjection) * absolute(model);
    const QVector4D largest(std::max(std::abs(bounds.min[0]), std::abs(bounds.max[0])),
                            std::max(std::abs(bounds.min[1]), std::abs(bounds.max[1])),
                            std::max(std::abs(bounds.min[2]), std::abs(bounds.max[2])), 1.0f);
    const QVector4D error = magnitude.map(largest) * kRounding;
    float leastW = std::numeric_limits<float>::max();
    for (int corner = 0; corner < 8; ++corner) {
        const QVector4D p(corner & 1 ? bounds.max[0] : bounds.min[0], corner & 2 ? bounds.max[1] : bounds.min[1],
                          corner & 4 ? bounds.max[2] : bounds.min[2], 1.0f);
        leastW = std::min(leastW, QVector4D::dotProduct(rule.clip.row(3), p));
    }
    // Vertices GL keeps lie behind the near plane even when the box reaches in front of it.
    leastW = std::max(leastW, nearestW / 2);
    if (!(leastW > 0.0f)) return rule;
    const float dx = float(width) / 2 * (error.x() + kGuard * error.w()) / leastW;
    const float dy = float(height) / 2 * (error.y() + kGuard * error.w()) / leastW;
    const float snap = std::ldexp(1.0f, -(std::clamp(request.subpixelBits, 1, 16) + 1));
    rule.margin = 2.0f * (std::max(dx, dy) + snap);
    if (!(rule.margin <= kMostMargin)) return rule;
    rule.backFaces = request.backFaces;
    rule.clockwiseFront = request.clockwiseFront;
    rule.betweenCentres = request.betweenCentres;
    // Window depth is half the normalised one, |z / w| <= 1 where GL does not clip; the
    // buffer rounds to its steps, and the rasteriser's plane equations add a few float steps
    // of 1 (2^-18 is far more than those).
    const float dz = 0.5f * (error.z() + error.w()) / leastW;
    const float step = std::ldexp(1.0f, -std::clamp(request.depthBits, 1, 32));
    rule.depthMargin = 2.0f * (dz + step) + std::ldexp(1.0f, -18);
    rule.hidden = request.hidden && request.betweenCentres && request.depthBits > 0;
    return rule;
}

double windowArea(const CullRule &rule, const geometry::Bounds &box)
{
    const double viewport = double(rule.width) * double(rule.height);
    if (box.empty()) return 0.0;
    float minX = std::numeric_limits<float>::max(), maxX = std::numeric_limits<float>::lowest();
    float minY = minX, maxY = maxX;
    for (int corner = 0; corner < 8; ++corner) {
        const QVector4D c = rule.clip.map(QVector4D(corner & 1 ? box.max[0] : box.min[0], corner & 2 ? box.max[1] : box.min[1],
                                                    corner & 4 ? box.max[2] : box.min[2], 1.0f));
        if (!(c.w() > 0.0f)) return viewport;
        minX = std::min(minX, c.x() / c.w());
        maxX = std::max(maxX, c.x() / c.w());
        minY = std::min(minY, c.y() / c.w());
        maxY = std::max(maxY, c.y() / c.w());
    }
    const double w = std::clamp(maxX, -1.0f, 1.0f) - std::clamp(minX, -1.0f, 1.0f);
    const double h = std::clamp(maxY, -1.0f, 1.0f) - std::clamp(minY, -1.0f, 1.0f);
    return w * h / 4.0 * viewport;
}

void projectVertices(const PackedVertex *vertices, std::size_t first, std::size_t last, const CullRule &rule,
                     WindowPoint *points)
{
    const float *m = rule.clip.constData(); // column-major
    const float halfW = float(rule.width) / 2, halfH = float(rule.height) / 2;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (std::size_t i = first; i < last; ++i) {
        const float x = vertices[i].position[0], y = vertices[i].position[1], z = vertices[i].position[2];
        const float cx = m[0] * x + m[4] * y + m[8] * z + m[12];
        const float cy = m[1] * x + m[5] * y + m[9] * z + m[13];
        const float cz = m[2] * x + m[6] * y + m[10] * z + m[14];
        const float cw = m[3] * x + m[7] * y + m[11] * z + m[15];
        const float guard = kGuard * cw;
        // Also false for NaN: a vertex at infinity goes to GL as it is.
        const bool inside = cw <= std::numeric_limits<float>::max() && cz >= -cw && cz <= cw && cx <= guard &&
                            cx >= -guard && cy <= guard && cy >= -guard && cw > 0.0f;
        const float inverse = 1.0f / cw;
        points[i].x = inside ? (cx * inverse + 1.0f) * halfW : nan;
        points[i].y = (cy * inverse + 1.0f) * halfH;
        points[i].z = (cz * inverse + 1.0f) * 0.5f;
    }
}

std::size_t keepDrawable(const std::uint32_t *indices, std::size_t count, const WindowPoint *points,
                         const CullRule &rule, std::uint32_t *kept)
{
    const float m = rule.margin;
    // Pixel centres sit at integers after the half-pixel shift; boxes are clamped to the
    // viewport's centres, and both ends moved up by one so that truncation is floor.
    const float rightmost = float(rule.width) - 0.5f, topmost = float(rule.height) - 0.5f;
    const float front = rule.clockwiseFront ? -1.0f : 1.0f;
    // A vertex moved by the margin changes twice the area by at most about three margins
    // times the perimeter, which the box's width plus height bounds by half.
    const float areaSlack = 6.0f * m;
    const bool backFaces = rule.backFaces, betweenCentres = rule.betweenCentres;
    std::size_t n = 0;
    // Written whether kept or not, the cursor moving on only when kept; the tests combine
    // without branching: whether a triangle goes is as good as random to a predictor.
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        const std::uint32_t i0 = indices[t], i1 = indices[t + 1], i2 = indices[t + 2];
        kept[n] = i0;
        kept[n + 1] = i1;
        kept[n + 2] = i2;
        const WindowPoint a = points[i0], b = points[i1], c = points[i2];
        const bool clipped = std::isnan(a.x) | std::isnan(b.x) | std::isnan(c.x);
        const float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
        const float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
        const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
        const bool back = backFaces & (front * area < -areaSlack * ((maxX - minX) + (maxY - minY)));
        const int x0 = int(within(minX - m - 0.5f, rightmost) + 1.0f);
        const int x1 = int(within(maxX + m - 0.5f, rightmost) + 1.0f);
        const int y0 = int(within(minY - m - 0.5f, topmost) + 1.0f);
        const int y1 = int(within(maxY + m - 0.5f, topmost) + 1.0f);
        const bool empty = betweenCentres & ((x0 == x1) | (y0 == y1));
        bool keep = clipped | !(back | empty);
        if (keep && !clipped && betweenCentres && std::min(x1 - x0, y1 - y0) <= kExactLines) {
            const float xs[3] = {a.x, b.x, c.x}, ys[3] = {a.y, b.y, c.y};
            // The box holds centre columns x0 .. x1 - 1 and rows y0 .. y1 - 1.
            keep = x1 - x0 <= y1 - y0 ? holdsCentre(xs, ys, x0, x1 - 1, rule.height, m)
                                      : holdsCentre(ys, xs, y0, y1 - 1, rule.width, m);
        }
        n += keep ? 3 : 0;
    }
    return n;
}

void NearestDepth::reset(int width, int height)
{
    m_width = width;
    m_depth.resize(std::size_t(std::max(width, 0)) * std::size_t(std::max(height, 0)));
    std::fill(m_depth.begin(), m_depth.end(), std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity()));
}

namespace {

// A triangle's pixel centres and depths as GL may see them once its corners move by up to
// m: columns [x0, x1), rows [y0, y1), centre (i + 0.5, j + 0.5). `tested` is false where the
// triangle is left to GL (clipped, big, or too thin to know which way it faces).
struct Footprint {
    bool tested = false;
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    WindowPoint t[3];
    float orient = 1.0f; // the sign that makes the edge functions positive inside
    float twiceArea = 0.0f;
    float length[3];     // |edge k|_1, edge k from corner k to the next
    float zMin, zMax, zMid, dz[3]; // dz: corner k's depth less zMid

    // Edge k's function at p; corner (k + 2) % 3 is the one across from it.
    float edge(int k, float px, float py) const
    {
        const WindowPoint &u = t[k], &v = t[k == 2 ? 0 : k + 1];
        return orient * ((v.x - u.x) * (py - u.y) - (v.y - u.y) * (px - u.x));
    }
    // How much edge k's function at p may change: m |e|_1 for the line's shift, 2m |p - u|_1
    // for its turn (u or v, whichever is nearer, can be the origin) and 4m^2 for both.
    float slack(int k, float px, float py, float m) const
    {
        const WindowPoint &u = t[k], &v = t[k == 2 ? 0 : k + 1];
        const float reach = std::min(std::abs(px - u.x) + std::abs(py - u.y), std::abs(px - v.x) + std::abs(py - v.y));
        return m * length[k] + 2.0f * m * reach + 4.0f * m * m;
    }
    // The range GL's interpolated depth at p may take: depth is affine across a triangle, so
    // z = zMid + N / D with N, D sums of the edge functions; each may move by its slack.
    std::pair<float, float> depthAt(const float (&e)[3], const float (&slacks)[3]) const
    {
        const float moved = slacks[0] + slacks[1] + slacks[2];
        if (!(twiceArea > moved)) return {zMin, zMax};
        const float offset = (e[0] * dz[2] + e[1] * dz[0] + e[2] * dz[1]) / twiceArea;
        const float spread = ((zMax - zMin) / 2 + std::abs(offset)) * moved / (twiceArea - moved);
        return {std::max(zMin, zMid + offset - spread), std::min(zMax, zMid + offset + spread)};
    }
};

Footprint footprintOf(const WindowPoint &a, const WindowPoint &b, const WindowPoint &c, const CullRule &rule)
{
    Footprint f;
    if (std::isnan(a.x) || std::isnan(b.x) || std::isnan(c.x)) return f;
    const float m = rule.margin;
    const float minX = std::min({a.x, b.x, c.x}), maxX = std::max({a.x, b.x, c.x});
    const float minY = std::min({a.y, b.y, c.y}), maxY = std::max({a.y, b.y, c.y});
    const float rightmost = float(rule.width) - 0.5f, topmost = float(rule.height) - 0.5f;
    f.x0 = int(within(minX - m - 0.5f, rightmost) + 1.0f);
    f.x1 = int(within(maxX + m - 0.5f, rightmost) + 1.0f);
    f.y0 = int(within(minY - m - 0.5f, topmost) + 1.0f);
    f.y1 = int(within(maxY + m - 0.5f, topmost) + 1.0f);
    if ((f.x1 - f.x0) * (f.y1 - f.y0) > kHiddenCentres) return f;
    const float area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
    // Within this, rounding could have turned it over: the edges' sides would be the wrong ones.
    if (!(std::abs(area) > 6.0f * m * ((maxX - minX) + (maxY - minY)) + 1e-6f)) return f;
    f.orient = area > 0.0f ? 1.0f : -1.0f;
    f.twiceArea = std::abs(area);
    f.t[0] = a;
    f.t[1] = b;
    f.t[2] = c;
    for (int k = 0; k < 3; ++k) {
        const WindowPoint &u = f.t[k], &v = f.t[k == 2 ? 0 : k + 1];
        f.length[k] = std::abs(v.x - u.x) + std::abs(v.y - u.y);
    }
    f.zMin = std::min({a.z, b.z, c.z});
    f.zMax = std::max({a.z, b.z, c.z});
    f.zMid = (f.zMin + f.zMax) / 2;
    for (int k = 0; k < 3; ++k) f.dz[k] = f.t[k].z - f.zMid;
    f.tested = true;
    return f;
}

} // namespace

void markCovered(const std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                 NearestDepth &depth)
{
    const float m = rule.margin, dm = rule.depthMargin;
    std::uint32_t *buffer = depth.data();
    const std::size_t width = std::size_t(depth.width());
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        const Footprint f = footprintOf(points[kept[t]], points[kept[t + 1]], points[kept[t + 2]], rule);
        // A corner GL could clip at the near or far plane: the triangle may not draw where we think.
        if (!f.tested || !(f.zMin >= dm && f.zMax <= 1.0f - dm)) continue;
        for (int y = f.y0; y < f.y1; ++y)
            for (int x = f.x0; x < f.x1; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float e[3], slacks[3];
                bool inside = true;
                for (int k = 0; k < 3 && inside; ++k) {
                    e[k] = f.edge(k, px, py);
                    slacks[k] = f.slack(k, px, py, m);
                    inside = e[k] > slacks[k]; // GL's triangle holds p, wherever its corners are
                }
                if (!inside) continue;
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(f.depthAt(e, slacks).second + dm);
                std::atomic_ref<std::uint32_t> at(buffer[std::size_t(y) * width + std::size_t(x)]);
                std::uint32_t old = at.load(std::memory_order_relaxed);
                while (bits < old && !at.compare_exchange_weak(old, bits, std::memory_order_relaxed)) {
                }
            }
    }
}

std::size_t keepUnhidden(std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                         const NearestDepth &depth)
{
    const float m = rule.margin, dm = rule.depthMargin;
    const std::uint32_t *buffer = depth.data();
    const std::size_t width = std::size_t(depth.width());
    std::size_t n = 0;
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        const std::uint32_t i0 = kept[t], i1 = kept[t + 1], i2 = kept[t + 2];
        const Footprint f = footprintOf(points[i0], points[i1], points[i2], rule);
        bool keep = !f.tested || !(f.zMin - dm > 0.0f);
        for (int y = f.y0; !keep && y < f.y1; ++y)
            for (int x = f.x0; x < f.x1; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float e[3];
                bool near = true; // p within m of the triangle: GL's may hold it
                for (int k = 0; k < 3 && near; ++k) {
                    e[k] = f.edge(k, px, py);
                    near = e[k] >= -m * f.length[k];
                }
                if (!near) continue;
                // Infinity where no kept triangle surely draws: nothing is behind it.
                const float nearest = std::bit_cast<float>(buffer[std::size_t(y) * width + std::size_t(x)]);
                if (f.zMin - dm > nearest) continue;
                const float slacks[3] = {f.slack(0, px, py, m), f.slack(1, px, py, m), f.slack(2, px, py, m)};
                if (f.depthAt(e, slacks).first - dm <= nearest) {
                    keep = true;
                    break;
                }
            }
        if (!keep) continue;
        kept[n] = i0;
        kept[n + 1] = i1;
        kept[n + 2] = i2;
        n += 3;
    }
    return n;
}

} // namespace vistaro::render
