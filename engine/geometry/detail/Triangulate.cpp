#include "geometry/detail/Triangulate.h"

#include <algorithm>
#include <cmath>

namespace vistaro::geometry {
namespace {

inline double orient(const float *xy, std::uint32_t a, std::uint32_t b, std::uint32_t c)
{
    const double ax = xy[2 * a], ay = xy[2 * a + 1];
    return (double(xy[2 * b]) - ax) * (double(xy[2 * c + 1]) - ay) -
           (double(xy[2 * b + 1]) - ay) * (double(xy[2 * c]) - ax);
}

inline bool samePoint(const float *xy, std::uint32_t a, std::uint32_t b)
{
    return xy[2 * a] == xy[2 * b] && xy[2 * a + 1] == xy[2 * b + 1];
}

double signedArea2(const float *xy, std::size_t n)
{
    double sum = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        sum += double(xy[2 * j]) * xy[2 * i + 1] - double(xy[2 * i]) * xy[2 * j + 1];
    return sum;
}

} // namespace

bool isConvexPolygon2D(std::span<const float> xy)
{
    const std::size_t n = xy.size() / 2;
    if (n < 3) return false;
    const float *p = xy.data();
    int sign = 0;
    int xFlips = 0, yFlips = 0;
    int lastDx = 0, lastDy = 0, firstDx = 0, firstDy = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint32_t a = std::uint32_t((i + n - 1) % n), b = std::uint32_t(i), c = std::uint32_t((i + 1) % n);
        const double o = orient(p, a, b, c);
        if (!std::isfinite(o)) return false;
        if (o != 0) {
            const int s = o > 0 ? 1 : -1;
            if (sign == 0) sign = s;
            else if (s != sign) return false;
        }
        // A polygon turning one way can still wind twice (a pentagram); a convex one
        // reverses its x and y directions exactly twice each.
        const float dx = p[2 * c] - p[2 * b], dy = p[2 * c + 1] - p[2 * b + 1];
        const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
        if (sx) {
            if (lastDx && sx != lastDx) ++xFlips;
            if (!firstDx) firstDx = sx;
            lastDx = sx;
        }
        if (sy) {
            if (lastDy && sy != lastDy) ++yFlips;
            if (!firstDy) firstDy = sy;
            lastDy = sy;
        }
    }
    if (firstDx && firstDx != lastDx) ++xFlips;
    if (firstDy && firstDy != lastDy) ++yFlips;
    return sign != 0 && xFlips <= 2 && yFlips <= 2;
}

void triangulatePolygon2D(std::span<const float> xyIn, std::vector<std::uint32_t> &out,
                          TriangulationScratch &s)
{
    const std::size_t n = xyIn.size() / 2;
    if (n < 3) return;
    const float *xy = xyIn.data();
    const double area = signedArea2(xy, n);
    if (!(std::fabs(area) > 0)) return; // zero or NaN
    const double dir = area > 0 ? 1.0 : -1.0;
    if (n == 3) {
        out.insert(out.end(), {0u, 1u, 2u});
        return;
    }

    s.prev.resize(n);
    s.next.resize(n);
    s.reflex.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        s.prev[i] = i == 0 ? std::uint32_t(n - 1) : i - 1;
        s.next[i] = i + 1 == n ? 0 : i + 1;
    }
    auto convexity = [&](std::uint32_t v) { return dir * orient(xy, s.prev[v], v, s.next[v]); };
    for (std::uint32_t i = 0; i < n; ++i) s.reflex[i] = convexity(i) <= 0;

    // Big polygons look up the reflex vertices near an ear in a grid instead of
    // walking the whole ring, which keeps ear clipping near linear in practice.
    const bool grid = n > 64;
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    std::uint32_t gw = 1, gh = 1;
    float cellX = 1, cellY = 1;
    if (grid) {
        for (std::size_t i = 0; i < n; ++i) {
            minX = std::min(minX, xy[2 * i]);
            maxX = std::max(maxX, xy[2 * i]);
            minY = std::min(minY, xy[2 * i + 1]);
            maxY = std::max(maxY, xy[2 * i + 1]);
        }
        const std::uint32_t side = std::uint32_t(std::clamp(std::sqrt(double(n)), 1.0, 2048.0));
        gw = gh = side;
        cellX = (maxX - minX) / float(gw);
        cellY = (maxY - minY) / float(gh);
        if (!(cellX > 0) || !std::isfinite(cellX)) { cellX = 1; gw = 1; }
        if (!(cellY > 0) || !std::isfinite(cellY)) { cellY = 1; gh = 1; }
        s.cellStart.assign(std::size_t(gw) * gh + 1, 0);
    }
    auto cellOf = [&](float v, float lo, float size, std::uint32_t count) {
        const float c = (v - lo) / size;
        return c >= float(count) ? count - 1 : (c > 0 ? std::uint32_t(c) : 0u);
    };
    if (grid) {
        // Counting sort of the reflex vertices by cell.
        for (std::uint32_t i = 0; i < n; ++i)
            if (s.reflex[i]) ++s.cellStart[cellOf(xy[2 * i + 1], minY, cellY, gh) * gw + cellOf(xy[2 * i], minX, cellX, gw) + 1];
        for (std::size_t c = 1; c < s.cellStart.size(); ++c) s.cellStart[c] += s.cellStart[c - 1];
        s.cellItems.resize(s.cellStart.back());
        std::vector<std::uint32_t> &fill = s.prev; // reuse: rebuilt below
        fill.assign(s.cellStart.begin(), s.cellStart.end() - 1);
        for (std::uint32_t i = 0; i < n; ++i)
            if (s.reflex[i])
                s.cellItems[fill[cellOf(xy[2 * i + 1], minY, cellY, gh) * gw + cellOf(xy[2 * i], minX, cellX, gw)]++] = i;
        for (std::uint32_t i = 0; i < n; ++i) s.prev[i] = i == 0 ? std::uint32_t(n - 1) : i - 1;
    }
    s.removed.assign(n, 0);

    auto blocks = [&](std::uint32_t p, std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        if (!s.reflex[p] || s.removed[p] || p == a || p == b || p == c) return false;
        if (samePoint(xy, p, a) || samePoint(xy, p, b) || samePoint(xy, p, c)) return false;
        return dir * orient(xy, a, b, p) >= 0 && dir * orient(xy, b, c, p) >= 0 && dir * orient(xy, c, a, p) >= 0;
    };
    auto isEar = [&](std::uint32_t b) {
        const std::uint32_t a = s.prev[b], c = s.next[b];
        if (s.reflex[b]) return false;
        if (!grid) {
            for (std::uint32_t p = s.next[c]; p != a; p = s.next[p])
                if (blocks(p, a, b, c)) return false; // only reflex vertices can poke into an ear
            return true;
        }
        const float x0 = std::min({xy[2 * a], xy[2 * b], xy[2 * c]}), x1 = std::max({xy[2 * a], xy[2 * b], xy[2 * c]});
        const float y0 = std::min({xy[2 * a + 1], xy[2 * b + 1], xy[2 * c + 1]}),
                    y1 = std::max({xy[2 * a + 1], xy[2 * b + 1], xy[2 * c + 1]});
        const std::uint32_t cx0 = cellOf(x0, minX, cellX, gw), cx1 = cellOf(x1, minX, cellX, gw);
        const std::uint32_t cy0 = cellOf(y0, minY, cellY, gh), cy1 = cellOf(y1, minY, cellY, gh);
        for (std::uint32_t cy = cy0; cy <= cy1; ++cy)
            for (std::uint32_t cx = cx0; cx <= cx1; ++cx)
                for (std::uint32_t k = s.cellStart[cy * gw + cx]; k < s.cellStart[cy * gw + cx + 1]; ++k)
                    if (blocks(s.cellItems[k], a, b, c)) return false;
        return true;
    };
    // Clipping only shrinks the angles next to the ear, so reflex vertices can
    // turn convex but not the other way round in a simple polygon. A vertex of a
    // broken polygon that turns reflex stays out of the grid: it can at worst let
    // an overlapping ear through.
    auto remove = [&](std::uint32_t b) {
        const std::uint32_t a = s.prev[b], c = s.next[b];
        s.next[a] = c;
        s.prev[c] = a;
        s.removed[b] = 1;
        s.reflex[a] = convexity(a) <= 0;
        s.reflex[c] = convexity(c) <= 0;
    };

    std::size_t left = n;
    std::uint32_t cur = 0;
    // A pass that finds no ear costs a walk of the whole ring; a self-intersecting polygon
    // can fail pass after pass (cubic time). After a few, the rest is fanned: its
    // triangles have no right answer anyway.
    int failedPasses = 0;
    while (left > 3) {
        bool clipped = false;
        std::uint32_t v = cur;
        for (std::size_t tries = 0; tries < left; ++tries, v = s.next[v]) {
            if (isEar(v)) {
                out.insert(out.end(), {s.prev[v], v, s.next[v]});
                cur = s.next[v];
                remove(v);
                clipped = true;
                break;
            }
        }
        if (clipped) { --left; continue; }
        if (++failedPasses > 8) {
            const std::uint32_t first = cur;
            for (std::uint32_t b = s.next[first]; s.next[b] != first; b = s.next[b])
                if (orient(xy, first, b, s.next[b]) != 0) out.insert(out.end(), {first, b, s.next[b]});
            return;
        }
        // No clean ear: the rest is degenerate or self-intersecting. Drop a
        // collinear/duplicate vertex if there is one, else clip the most convex
        // vertex so the loop always terminates.
        std::uint32_t best = cur;
        double bestConv = -INFINITY;
        bool dropped = false;
        v = cur;
        for (std::size_t i = 0; i < left; ++i, v = s.next[v]) {
            const double c = convexity(v);
            if (c == 0 || !std::isfinite(c)) {
                cur = s.next[v];
                remove(v);
                dropped = true;
                break;
            }
            if (c > bestConv) { bestConv = c; best = v; }
        }
        if (!dropped) {
            out.insert(out.end(), {s.prev[best], best, s.next[best]});
            cur = s.next[best];
            remove(best);
        }
        --left;
    }
    const std::uint32_t a = s.prev[cur], c = s.next[cur];
    if (orient(xy, a, cur, c) != 0) out.insert(out.end(), {a, cur, c});
}

void triangulatePolygon2D(std::span<const float> xy, std::vector<std::uint32_t> &out)
{
    TriangulationScratch scratch;
    triangulatePolygon2D(xy, out, scratch);
}

bool projectToNewellPlane(std::span<const float> xyz, TriangulationScratch &s)
{
    const std::size_t n = xyz.size() / 3;
    double nx = 0, ny = 0, nz = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const float *p = &xyz[3 * j], *q = &xyz[3 * i];
        nx += (double(p[1]) - q[1]) * (double(p[2]) + q[2]);
        ny += (double(p[2]) - q[2]) * (double(p[0]) + q[0]);
        nz += (double(p[0]) - q[0]) * (double(p[1]) + q[1]);
    }
    const double ax = std::fabs(nx), ay = std::fabs(ny), az = std::fabs(nz);
    if (!(ax + ay + az > 0) || !std::isfinite(ax + ay + az)) return false;
    // Keep the two axes that span the plane best, ordered so that the projected
    // winding equals the winding seen from the normal's side.
    int u, v;
    if (az >= ax && az >= ay) { u = 0; v = 1; if (nz < 0) std::swap(u, v); }
    else if (ax >= ay) { u = 1; v = 2; if (nx < 0) std::swap(u, v); }
    else { u = 2; v = 0; if (ny < 0) std::swap(u, v); }
    s.xy.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        s.xy[2 * i] = xyz[3 * i + u];
        s.xy[2 * i + 1] = xyz[3 * i + v];
    }
    return true;
}

} // namespace vistaro::geometry
