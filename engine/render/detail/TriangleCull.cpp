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

// Triangles whose box spans more pixel centres than this across are neither marked nor
// tested for being hidden: a dense mesh's triangles are smaller (its slivers as tall as a
// few tens of pixels), and a big one is cheap for GL against the work of testing it.
constexpr int kHiddenSpan = 64;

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
    m_tilesAcross = std::size_t(std::max(width, 0) + 3) / 4;
    m_depth.resize(m_tilesAcross * (std::size_t(std::max(height, 0) + 3) / 4) * 16);
    std::fill(m_depth.begin(), m_depth.end(), std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity()));
}

void NearestDepth::finish()
{
    m_far.resize(m_depth.size() / 16);
    for (std::size_t t = 0; t < m_far.size(); ++t)
        m_far[t] = *std::max_element(m_depth.begin() + std::ptrdiff_t(t * 16), m_depth.begin() + std::ptrdiff_t(t * 16 + 16));
}

namespace {

// A triangle's pixel centres and depths as GL may see them once its corners move by up to
// m: columns [x0, x1), rows [y0, y1), centre (i + 0.5, j + 0.5). boxOf refuses the triangles
// left to GL (clipped, big, or too thin to know which way it faces).
//
// GL's triangle is ours moved by an affine map that shifts no point by more than m (each
// way), so it holds every p whose square of half-side m lies in ours, and each p it holds is
// within m of a point q of ours, where its depth is ours at q: within m (|dz/dx| + |dz/dy|) of
// ours at p, and within our corners' depths.
struct Footprint {
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    float ox, oy, oz;       // corner 0: the origin of the edge functions and of the depth plane
    float a[3], b[3], c[3]; // edge k (corner k to the next): a x + b y + c, positive inside
    float inverseA[3];
    float grown[3] = {};    // m (|a| + |b|): how far edge k's function may move
    float gx, gy, spread;   // the depth plane's slopes; how far GL's depth may be from it
    float zMin, zMax;

    void edges(float px, float py, float (&e)[3]) const
    {
        const float x = px - ox, y = py - oy;
        for (int k = 0; k < 3; ++k) e[k] = a[k] * x + b[k] * y + c[k];
    }
    float plane(float px, float py) const { return oz + gx * (px - ox) + gy * (py - oy); }
    float farthest(float px, float py) const { return std::min(zMax, plane(px, py) + spread); }
    float nearest(float px, float py) const { return std::max(zMin, plane(px, py) - spread); }
    // Columns [first, last] of row y outside which some edge function is below its `least`,
    // found a column wider on each side: the caller tests each centre exactly.
    bool span(int y, const float (&least)[3], int &first, int &last) const
    {
        if (x1 - x0 <= 2) { // a sliver's column or two: testing them is cheaper than bounding
            first = x0;
            last = x1 - 1;
            return first <= last;
        }
        const float py = float(y) + 0.5f - oy;
        float lo = float(x0), hi = float(x1 - 1);
        for (int k = 0; k < 3; ++k) {
            const float rest = b[k] * py + c[k];
            if (a[k] == 0.0f) {
                if (rest < least[k]) return false;
                continue;
            }
            // Column i has its centre at i + 0.5.
            const float bound = (least[k] - rest) * inverseA[k] + ox - 0.5f;
            if (a[k] > 0.0f) lo = std::max(lo, bound - 1.0f);
            else hi = std::min(hi, bound + 1.0f);
        }
        if (!(lo <= hi)) return false;
        first = int(std::ceil(lo));
        last = int(std::floor(hi));
        return first <= last;
    }
};

// The part of a footprint a triangle's corners give without a division: enough to leave it
// to GL, or to find it behind whole tiles, before its edges and depth plane are set up.
bool boxOf(const WindowPoint &p0, const WindowPoint &p1, const WindowPoint &p2, const CullRule &rule, Footprint &f)
{
    if (std::isnan(p0.x) || std::isnan(p1.x) || std::isnan(p2.x)) return false;
    const float m = rule.margin;
    const float minX = std::min({p0.x, p1.x, p2.x}), maxX = std::max({p0.x, p1.x, p2.x});
    const float minY = std::min({p0.y, p1.y, p2.y}), maxY = std::max({p0.y, p1.y, p2.y});
    const float rightmost = float(rule.width) - 0.5f, topmost = float(rule.height) - 0.5f;
    f.x0 = int(within(minX - m - 0.5f, rightmost) + 1.0f);
    f.x1 = int(within(maxX + m - 0.5f, rightmost) + 1.0f);
    f.y0 = int(within(minY - m - 0.5f, topmost) + 1.0f);
    f.y1 = int(within(maxY + m - 0.5f, topmost) + 1.0f);
    if (f.x1 - f.x0 > kHiddenSpan || f.y1 - f.y0 > kHiddenSpan) return false;
    const float dx1 = p1.x - p0.x, dy1 = p1.y - p0.y, dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
    const float area = dx1 * dy2 - dx2 * dy1;
    // Within this, rounding could have turned it over: the edges' sides would be the wrong ones.
    if (!(std::abs(area) > 6.0f * m * ((maxX - minX) + (maxY - minY)) + 1e-6f)) return false;
    f.zMin = std::min({p0.z, p1.z, p2.z});
    f.zMax = std::max({p0.z, p1.z, p2.z});
    return true;
}

// The rest of the footprint of a triangle boxOf accepted.
void planesOf(const WindowPoint &p0, const WindowPoint &p1, const WindowPoint &p2, const CullRule &rule, Footprint &f)
{
    const float m = rule.margin;
    const float dx1 = p1.x - p0.x, dy1 = p1.y - p0.y, dx2 = p2.x - p0.x, dy2 = p2.y - p0.y;
    const float area = dx1 * dy2 - dx2 * dy1;
    const float orient = area > 0.0f ? 1.0f : -1.0f;
    const WindowPoint t[3] = {p0, p1, p2};
    f.ox = p0.x;
    f.oy = p0.y;
    f.oz = p0.z;
    for (int k = 0; k < 3; ++k) {
        const WindowPoint &u = t[k], &v = t[k == 2 ? 0 : k + 1];
        f.a[k] = -orient * (v.y - u.y);
        f.b[k] = orient * (v.x - u.x);
        f.c[k] = -(f.a[k] * (u.x - p0.x) + f.b[k] * (u.y - p0.y));
        f.inverseA[k] = f.a[k] == 0.0f ? 0.0f : 1.0f / f.a[k];
        f.grown[k] = m * (std::abs(f.a[k]) + std::abs(f.b[k]));
    }
    const float dz1 = p1.z - p0.z, dz2 = p2.z - p0.z;
    f.gx = (dz1 * dy2 - dz2 * dy1) / area;
    f.gy = (dz2 * dx1 - dz1 * dx2) / area;
    // The plane's own rounding, through slopes of a thin triangle, is well inside 2^-12 of
    // its depth range.
    f.spread = m * (std::abs(f.gx) + std::abs(f.gy)) + (f.zMax - f.zMin) * (1.0f / 4096);
}

} // namespace

void markCovered(const std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                 NearestDepth &depth, const std::uint8_t *shown)
{
    const float dm = rule.depthMargin;
    std::uint32_t *buffer = depth.data();
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        if (shown && !(shown[kept[t]] & shown[kept[t + 1]] & shown[kept[t + 2]])) continue;
        const WindowPoint &p0 = points[kept[t]], &p1 = points[kept[t + 1]], &p2 = points[kept[t + 2]];
        // A centre whose square of half-side m lies in the triangle lies in its box shrunk by m;
        // shrunk by half that, rounding cannot lose one. Many of a dense mesh's triangles hold
        // none, and go before any set-up (a NaN corner fails the test too).
        // (Centre i sits at i + 0.5.)
        const float inset = 0.5f * rule.margin - 0.5f, outset = 0.5f * rule.margin + 0.5f;
        if (!(std::ceil(std::min({p0.x, p1.x, p2.x}) + inset) <= std::floor(std::max({p0.x, p1.x, p2.x}) - outset) &&
              std::ceil(std::min({p0.y, p1.y, p2.y}) + inset) <= std::floor(std::max({p0.y, p1.y, p2.y}) - outset)))
            continue;
        Footprint f;
        // A corner GL could clip at the near or far plane: the triangle may not draw where we think.
        if (!boxOf(p0, p1, p2, rule, f) || !(f.zMin >= dm && f.zMax <= 1.0f - dm)) continue;
        planesOf(p0, p1, p2, rule, f);
        for (int y = f.y0; y < f.y1; ++y) {
            int first, last;
            if (!f.span(y, f.grown, first, last)) continue;
            for (int x = first; x <= last; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float e[3];
                f.edges(px, py, e);
                // GL's triangle holds p, wherever its corners are.
                if (!(e[0] > f.grown[0] && e[1] > f.grown[1] && e[2] > f.grown[2])) continue;
                const std::uint32_t bits = std::bit_cast<std::uint32_t>(f.farthest(px, py) + dm);
                // Another thread may write a nearer depth between the load and the store, and
                // lose it: the depth left is still one its writer surely draws at, and that
                // writer is kept, so it stays a true bound, only a looser one.
                std::atomic_ref<std::uint32_t> at(buffer[depth.at(x, y)]);
                if (bits < at.load(std::memory_order_relaxed)) at.store(bits, std::memory_order_relaxed);
            }
        }
    }
}

std::size_t keepUnhidden(std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                         const NearestDepth &depth, std::uint8_t *shown)
{
    const float dm = rule.depthMargin;
    const std::uint32_t *buffer = depth.data();
    std::size_t n = 0;
    for (std::size_t t = 0; t + 2 < count; t += 3) {
        const std::uint32_t i0 = kept[t], i1 = kept[t + 1], i2 = kept[t + 2];
        Footprint f;
        const WindowPoint &p0 = points[i0], &p1 = points[i1], &p2 = points[i2];
        bool keep = !boxOf(p0, p1, p2, rule, f) || !(f.zMin - dm > 0.0f);
        // Per row of tiles the box touches, whether it is behind the farthest depth of each
        // of them: its centres there cannot hold it nearest, so they go without a look.
        bool rowBehind[(kHiddenSpan + 3) / 4 + 2] = {};
        if (!keep) {
            const std::uint32_t bits = std::bit_cast<std::uint32_t>(f.zMin - dm);
            const int top = f.y0 >> 2;
            bool behind = true;
            for (int ty = top; ty <= (f.y1 - 1) >> 2; ++ty) {
                bool row = true;
                for (int tx = f.x0 >> 2; row && tx <= (f.x1 - 1) >> 2; ++tx) row = bits > depth.tileFarthest(tx, ty);
                rowBehind[ty - top] = row;
                behind = behind && row;
            }
            if (behind) continue;
            planesOf(p0, p1, p2, rule, f);
        }
        const float least[3] = {-f.grown[0], -f.grown[1], -f.grown[2]};
        // From the top row down: a thin upright triangle's top is what shows above those in front.
        for (int y = f.y1 - 1; !keep && y >= f.y0; --y) {
            if (rowBehind[(y >> 2) - (f.y0 >> 2)]) {
                y &= ~3; // on to the row of tiles below
                continue;
            }
            int first, last;
            if (!f.span(y, least, first, last)) continue;
            for (int x = first; x <= last; ++x) {
                const float px = float(x) + 0.5f, py = float(y) + 0.5f;
                float e[3];
                f.edges(px, py, e);
                // p within m of the triangle: GL's may hold it.
                if (e[0] < least[0] || e[1] < least[1] || e[2] < least[2]) continue;
                // Infinity where no kept triangle surely draws: nothing is behind it.
                const float nearest = std::bit_cast<float>(buffer[depth.at(x, y)]);
                if (f.nearest(px, py) - dm <= nearest) {
                    keep = true;
                    break;
                }
            }
        }
        if (!keep) continue;
        if (shown) // parts share corners: the same value from any thread
            for (const std::uint32_t i : {i0, i1, i2}) std::atomic_ref<std::uint8_t>(shown[i]).store(1, std::memory_order_relaxed);
        kept[n] = i0;
        kept[n + 1] = i1;
        kept[n + 2] = i2;
        n += 3;
    }
    return n;
}

} // namespace vistaro::render
