#include "render/detail/TriangleCull.h"

#include <algorithm>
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
        const bool inside = cw <= std::numeric_limits<float>::max() && cz >= -cw && cx <= guard && cx >= -guard && cy <= guard && cy >= -guard && cw > 0.0f;
        const float inverse = 1.0f / cw;
        points[i].x = inside ? (cx * inverse + 1.0f) * halfW : nan;
        points[i].y = (cy * inverse + 1.0f) * halfH;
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

} // namespace vistaro::render
