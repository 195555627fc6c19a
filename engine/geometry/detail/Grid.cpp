#include "geometry/detail/Grid.h"

#include "geometry/detail/FaceSet.h"
#include "geometry/detail/Bytes.h"
#include "math/Vec.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistaro::geometry {
namespace {

using math::Vec3;

// Cumulative length along a polyline of `dim`-component points, scaled to 0..1
// (uniform steps when the polyline has no length).
std::vector<float> arcParameter(std::span<const float> pts, int dim)
{
    const std::size_t n = pts.size() / dim;
    std::vector<float> u(n, 0);
    double total = 0;
    for (std::size_t i = 1; i < n; ++i) {
        double d2 = 0;
        for (int k = 0; k < dim; ++k) {
            const double d = double(pts[dim * i + k]) - pts[dim * (i - 1) + k];
            d2 += d * d;
        }
        total += std::sqrt(d2);
        u[i] = float(total);
    }
    for (std::size_t i = 1; i < n; ++i) u[i] = total > 0 ? float(u[i] / total) : float(i) / float(n - 1);
    return u;
}

// Points and corners (coordIndex entries) within what the face-set builder indexes.
bool fitsMeshIndices(std::uint64_t points, std::uint64_t corners)
{
    return points <= std::uint64_t(std::numeric_limits<std::int32_t>::max()) && corners < kMaxFaceSetCorners;
}

// coordIndex entries of an extrusion: a quad and its separator per side cell, each
// cap at most a polygon of the cross-section and its separator.
std::uint64_t extrusionCorners(std::uint64_t ns, std::uint64_t nc) { return 5 * (ns - 1) * (nc - 1) + 2 * (nc + 1); }

} // namespace

std::size_t elevationGridBuildBytes(const ElevationGridInput &in)
{
    if (in.xDimension < 2 || in.zDimension < 2) return 0;
    const double points = double(in.xDimension) * in.zDimension;
    const double quads = double(in.xDimension - 1) * (in.zDimension - 1);
    if (double(in.height.size()) < points) return 0; // refused before anything is allocated
    // Points, generated texture coordinates and the quads' coordIndex, then the face set.
    return detail::bytes(20 * points + 20 * quads + double(faceSetBuildBytes(points, 5 * quads)));
}

std::size_t extrusionBuildBytes(const ExtrusionInput &in)
{
    const double ns = double(in.spine.size() / 3), nc = double(in.crossSection.size() / 2);
    if (ns < 2 || nc < 2) return 0;
    const double points = ns * nc, corners = 5 * (ns - 1) * (nc - 1) + 2 * (nc + 1);
    // Frames per spine point; points and texture coordinates; coordIndex and texCoordIndex.
    return detail::bytes(60 * ns + 20 * points + 8 * corners + double(faceSetBuildBytes(points, corners)));
}

Mesh buildElevationGrid(const ElevationGridInput &in, vrml::DiagnosticSink &warnings)
{
    const int nx = in.xDimension, nz = in.zDimension;
    if (nx < 2 || nz < 2) return {};
    const std::uint64_t points = std::uint64_t(nx) * std::uint64_t(nz);
    const std::size_t quads = std::size_t(nx - 1) * std::size_t(nz - 1);
    // A height per point (§6.19): a grid with fewer describes nothing, and its
    // dimensions alone must not decide how much is allocated.
    if (in.height.size() < points) {
        warnings.warning("ElevationGrid: " + std::to_string(in.height.size()) + " heights for " + std::to_string(nx) +
                           " x " + std::to_string(nz) + " points; not drawn");
        return {};
    }
    if (!fitsMeshIndices(points, 5 * std::uint64_t(quads))) {
        warnings.warning("ElevationGrid: " + std::to_string(nx) + " x " + std::to_string(nz) +
                           " points are more than one mesh can hold; not drawn");
        return {};
    }
    std::vector<float> coords(3 * points);
    for (int j = 0; j < nz; ++j)
        for (int i = 0; i < nx; ++i) {
            const std::size_t v = std::size_t(j) * nx + i;
            coords[3 * v] = in.xSpacing * i;
            coords[3 * v + 1] = in.height[v];
            coords[3 * v + 2] = in.zSpacing * j;
        }
    std::vector<std::int32_t> index;
    index.reserve(5 * quads);
    for (int j = 0; j + 1 < nz; ++j)
        for (int i = 0; i + 1 < nx; ++i) {
            const std::int32_t a = j * nx + i;
            index.insert(index.end(), {a, a + nx, a + nx + 1, a + 1, -1});
        }
    std::vector<float> tex;
    if (in.texCoords.empty() && in.makeTexCoords) {
        tex.resize(2 * points);
        for (int j = 0; j < nz; ++j)
            for (int i = 0; i < nx; ++i) {
                const std::size_t v = std::size_t(j) * nx + i;
                tex[2 * v] = float(i) / float(nx - 1);
                tex[2 * v + 1] = float(j) / float(nz - 1);
            }
    }
    FaceSetInput f;
    f.nodeName = "ElevationGrid";
    f.coords = coords;
    f.coordIndex = index;
    f.colors = in.colors;
    f.colorComponents = in.colorComponents;
    f.colorPerVertex = in.colorPerVertex;
    f.normals = in.normals;
    f.normalPerVertex = in.normalPerVertex;
    if (in.makeTexCoords) f.texCoords = in.texCoords.empty() ? std::span<const float>(tex) : in.texCoords;
    f.defaultTexCoords = false;
    f.countTriangles = in.countTriangles;
    f.ccw = in.ccw;
    f.solid = in.solid;
    f.convex = false; // warped cells can project concave
    f.creaseAngle = in.creaseAngle;
    f.facetNormals = in.facetNormals;
    return buildIndexedFaceSet(f, warnings);
}

std::vector<float> extrusionFrames(std::span<const float> spineIn)
{
    const std::size_t n = spineIn.size() / 3;
    std::vector<Vec3> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = math::load3(&spineIn[3 * i]);
    auto same = [&](std::size_t a, std::size_t b) { return math::length(s[a] - s[b]) <= 1e-7f * (1 + math::length(s[a])); };
    const bool closed = n > 2 && same(0, n - 1);
    // Nearest point on each side that differs from point i (coincident points
    // share a frame); -1 when there is none. Runs of equal points are jumped over,
    // so that a spine of one repeated point takes linear time; after a few dozen
    // points that are merely near point i, the next one counts as distinct.
    constexpr int kNearSteps = 64;
    std::vector<std::size_t> runEnd(n), runStart(n); // one past / first of the run of equal points
    for (std::size_t i = n; i-- > 0;)
        runEnd[i] = i + 1 < n && s[i + 1] == s[i] ? runEnd[i + 1] : i + 1;
    for (std::size_t i = 0; i < n; ++i) runStart[i] = i > 0 && s[i - 1] == s[i] ? runStart[i - 1] : i;
    auto nextDistinct = [&](std::size_t i) -> long {
        int steps = 0;
        for (std::size_t j = runEnd[i]; j < n; j = runEnd[j])
            if (!same(i, j) || ++steps > kNearSteps) return long(j);
        return -1;
    };
    auto prevDistinct = [&](std::size_t i) -> long {
        int steps = 0;
        for (std::size_t j = runStart[i]; j-- > 0; j = runStart[j])
            if (!same(i, j) || ++steps > kNearSteps) return long(j);
        return -1;
    };
    std::vector<Vec3> Y(n), Z(n);
    std::vector<bool> hasY(n, false), hasZ(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        long next = nextDistinct(i), prev = prevDistinct(i);
        const bool end = i == 0 || i == n - 1;
        if (closed && end) {
            next = nextDistinct(0);
            prev = prevDistinct(n - 1);
        }
        Vec3 y;
        if (next >= 0 && prev >= 0) y = s[next] - s[prev];
        else if (next >= 0) y = s[next] - s[i];
        else if (prev >= 0) y = s[i] - s[prev];
        if (math::length(y) > 0) { Y[i] = math::normalizedOr(y, y); hasY[i] = true; }
        if (next >= 0 && prev >= 0 && (!end || closed)) {
            const Vec3 here = closed && end ? s[0] : s[i];
            const Vec3 z = math::cross(s[next] - here, s[prev] - here);
            const float len = math::length(z);
            if (len > 1e-12f * (math::length(s[next] - here) * math::length(s[prev] - here))) {
                Z[i] = z * (1.0f / len);
                hasZ[i] = true;
            }
        }
    }
    // Points without a Y (all coincident) take their neighbour's, else +Y.
    {
        long first = -1;
        for (std::size_t i = 0; i < n && first < 0; ++i)
            if (hasY[i]) first = long(i);
        Vec3 carry = first >= 0 ? Y[first] : Vec3{0, 1, 0};
        for (std::size_t i = 0; i < n; ++i) {
            if (hasY[i]) carry = Y[i];
            else Y[i] = carry;
        }
    }
    long firstZ = -1;
    for (std::size_t i = 0; i < n && firstZ < 0; ++i)
        if (hasZ[i]) firstZ = long(i);
    std::vector<float> frames(9 * n);
    auto store = [&](std::size_t i, Vec3 x, Vec3 y, Vec3 z) {
        const Vec3 a[3] = {x, y, z};
        for (int k = 0; k < 3; ++k) {
            frames[9 * i + 3 * k] = a[k].x;
            frames[9 * i + 3 * k + 1] = a[k].y;
            frames[9 * i + 3 * k + 2] = a[k].z;
        }
    };
    if (firstZ < 0) {
        // Collinear spine: rotate the Y = 0 plane by the rotation taking +Y onto the spine.
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 up{0, 1, 0};
            const Vec3 axis = math::cross(up, Y[i]);
            const float sinA = math::length(axis), cosA = math::dot(up, Y[i]);
            Vec3 x{1, 0, 0}, z{0, 0, 1};
            if (sinA > 1e-7f) {
                const Vec3 u = axis * (1.0f / sinA);
                const float angle = std::atan2(sinA, cosA);
                x = math::rotate(x, u, angle);
                z = math::rotate(z, u, angle);
            } else if (cosA < 0) {
                z = Vec3{0, 0, -1}; // half turn about X
            }
            store(i, x, Y[i], z);
        }
        return frames;
    }
    Vec3 prevZ = Z[firstZ];
    for (std::size_t i = 0; i < n; ++i) {
        Vec3 z = hasZ[i] ? Z[i] : prevZ; // undefined Z: the previous one (the first for leading points)
        if (i > 0 && math::dot(z, prevZ) < 0) z = -z;
        // Keep the frame orthonormal where Z was borrowed from a bent neighbour.
        Vec3 zo = z - Y[i] * math::dot(z, Y[i]);
        zo = math::normalizedOr(zo, prevZ);
        prevZ = zo;
        store(i, math::cross(Y[i], zo), Y[i], zo);
    }
    return frames;
}

Mesh buildExtrusion(const ExtrusionInput &in, vrml::DiagnosticSink &warnings)
{
    const std::size_t ns = in.spine.size() / 3, nc = in.crossSection.size() / 2;
    if (ns < 2 || nc < 2) return {};
    // Cap texture coordinates follow the side ones.
    if (!fitsMeshIndices(std::uint64_t(ns + 1) * nc, extrusionCorners(ns, nc))) {
        warnings.warning("Extrusion: " + std::to_string(ns) + " spine x " + std::to_string(nc) +
                           " cross-section points are more than one mesh can hold; not drawn");
        return {};
    }
    const std::vector<float> frames = extrusionFrames(in.spine);
    const std::size_t nScale = in.scale.size() / 2, nOrient = in.orientation.size() / 4;
    std::vector<float> coords(3 * ns * nc);
    for (std::size_t i = 0; i < ns; ++i) {
        const float sx = nScale ? in.scale[2 * std::min(i, nScale - 1)] : 1.0f;
        const float sz = nScale ? in.scale[2 * std::min(i, nScale - 1) + 1] : 1.0f;
        Vec3 axis{0, 0, 1};
        float angle = 0;
        if (nOrient) {
            const float *o = &in.orientation[4 * std::min(i, nOrient - 1)];
            axis = math::normalizedOr({o[0], o[1], o[2]}, Vec3{0, 0, 1});
            angle = o[3];
        }
        const Vec3 X = math::load3(&frames[9 * i]), Y = math::load3(&frames[9 * i + 3]), Z = math::load3(&frames[9 * i + 6]);
        const Vec3 origin = math::load3(&in.spine[3 * i]);
        for (std::size_t j = 0; j < nc; ++j) {
            Vec3 v{in.crossSection[2 * j] * sx, 0, in.crossSection[2 * j + 1] * sz};
            if (angle != 0) v = math::rotate(v, axis, angle);
            const Vec3 p = origin + X * v.x + Y * v.y + Z * v.z;
            coords[3 * (i * nc + j)] = p.x;
            coords[3 * (i * nc + j) + 1] = p.y;
            coords[3 * (i * nc + j) + 2] = p.z;
        }
    }
    // Sides: u along the cross-section, v along the spine (arc length).
    const std::vector<float> u = arcParameter(in.crossSection, 2), v = arcParameter(in.spine, 3);
    std::vector<float> tex(2 * ns * nc);
    for (std::size_t i = 0; i < ns; ++i)
        for (std::size_t j = 0; j < nc; ++j) {
            tex[2 * (i * nc + j)] = u[j];
            tex[2 * (i * nc + j) + 1] = v[i];
        }
    std::vector<std::int32_t> index, texIndex;
    for (std::size_t i = 0; i + 1 < ns; ++i)
        for (std::size_t j = 0; j + 1 < nc; ++j) {
            const std::int32_t a = std::int32_t(i * nc + j), b = a + 1, c = a + std::int32_t(nc) + 1, d = a + std::int32_t(nc);
            index.insert(index.end(), {a, b, c, d, -1});
        }
    texIndex = index;
    // Caps: the cross-section polygon (without a repeated closing point), its
    // texture the cross-section fitted into the unit square by its larger side.
    const bool closedCross = nc > 2 && in.crossSection[0] == in.crossSection[2 * (nc - 1)] &&
                             in.crossSection[1] == in.crossSection[2 * (nc - 1) + 1];
    const std::size_t capPoints = closedCross ? nc - 1 : nc;
    if ((in.beginCap || in.endCap) && capPoints >= 3) {
        float minX = INFINITY, maxX = -INFINITY, minZ = INFINITY, maxZ = -INFINITY;
        for (std::size_t j = 0; j < nc; ++j) {
            minX = std::min(minX, in.crossSection[2 * j]);
            maxX = std::max(maxX, in.crossSection[2 * j]);
            minZ = std::min(minZ, in.crossSection[2 * j + 1]);
            maxZ = std::max(maxZ, in.crossSection[2 * j + 1]);
        }
        const float size = std::max(maxX - minX, maxZ - minZ);
        const float inv = size > 0 ? 1.0f / size : 0.0f;
        const std::int32_t capTex = std::int32_t(ns * nc);
        for (std::size_t j = 0; j < nc; ++j) {
            tex.push_back((in.crossSection[2 * j] - minX) * inv);
            tex.push_back((in.crossSection[2 * j + 1] - minZ) * inv);
        }
        if (in.beginCap) {
            // Faces backwards along the spine: the cross-section order reversed.
            for (std::size_t j = capPoints; j-- > 0;) {
                index.push_back(std::int32_t(j));
                texIndex.push_back(capTex + std::int32_t(j));
            }
            index.push_back(-1);
            texIndex.push_back(-1);
        }
        if (in.endCap) {
            for (std::size_t j = 0; j < capPoints; ++j) {
                index.push_back(std::int32_t((ns - 1) * nc + j));
                texIndex.push_back(capTex + std::int32_t(j));
            }
            index.push_back(-1);
            texIndex.push_back(-1);
        }
    }
    FaceSetInput f;
    f.nodeName = "Extrusion";
    f.coords = coords;
    f.coordIndex = index;
    if (in.makeTexCoords) {
        f.texCoords = tex;
        f.texCoordIndex = texIndex;
    }
    f.defaultTexCoords = false;
    f.countTriangles = in.countTriangles;
    f.ccw = in.ccw;
    f.solid = in.solid;
    f.convex = false; // caps may be concave whatever the field says
    f.creaseAngle = in.creaseAngle;
    f.facetNormals = in.facetNormals;
    return buildIndexedFaceSet(f, warnings);
}

} // namespace vistaro::geometry
