#include "geometry/detail/LineSet.h"

#include "geometry/detail/Bytes.h"
#include "geometry/detail/Warnings.h"

#include <limits>

namespace vistaro::geometry {

Mesh buildIndexedLineSet(const LineSetInput &in, vrml::DiagnosticSink &warnings)
{
    detail::ElementWarnings warn(warnings, "IndexedLineSet", "polyline");
    Mesh mesh;
    mesh.primitive = Primitive::Lines;
    mesh.colorComponents = in.colorComponents;
    const std::size_t k = in.colorComponents;
    const std::size_t points = in.coords.size() / 3, colors = in.colors.size() / k;
    const std::span<const std::int32_t> ci = in.coordIndex;
    const bool hasColor = colors > 0;
    if (points == 0) return mesh;
    // §6.24: per vertex through colorIndex (or coordIndex when empty); per
    // polyline through colorIndex[polyline] (or in polyline order when empty).
    auto colorOf = [&](std::size_t corner, std::size_t polyline) -> std::int64_t {
        if (in.colorPerVertex) {
            if (in.colorIndex.empty()) return ci[corner];
            return corner < in.colorIndex.size() ? in.colorIndex[corner] : -1;
        }
        if (in.colorIndex.empty()) return std::int64_t(polyline);
        return polyline < in.colorIndex.size() ? in.colorIndex[polyline] : -1;
    };
    // Vertices are shared by point when colours follow the points (or are absent).
    const bool byPoint = !hasColor || (in.colorPerVertex && in.colorIndex.empty());
    std::vector<std::uint32_t> vertexOf(byPoint ? points : 0, 0xFFFFFFFFu);
    auto addVertex = [&](std::int32_t p, std::int64_t color) {
        if (byPoint && vertexOf[p] != 0xFFFFFFFFu) return vertexOf[p];
        const std::uint32_t v = std::uint32_t(mesh.vertexCount());
        const float *xyz = &in.coords[3 * std::size_t(p)];
        mesh.positions.insert(mesh.positions.end(), xyz, xyz + 3);
        mesh.bounds.extend(xyz[0], xyz[1], xyz[2]);
        if (hasColor) {
            const float *c = &in.colors[k * std::size_t(color)];
            mesh.colors.insert(mesh.colors.end(), c, c + k);
        }
        if (byPoint) vertexOf[p] = v;
        return v;
    };

    std::size_t polyline = 0;
    for (std::size_t i = 0; i < ci.size();) {
        const std::size_t begin = i;
        while (i < ci.size() && ci[i] != -1) ++i;
        const std::size_t end = i;
        if (i < ci.size()) ++i;
        if (end == begin) continue;
        const std::size_t line = polyline++;
        bool ok = true;
        for (std::size_t c = begin; c < end && ok; ++c) {
            if (ci[c] < 0 || std::size_t(ci[c]) >= points) {
                warn.at(line, "coordIndex " + std::to_string(ci[c]) + " out of range (" + std::to_string(points) + " points)");
                ok = false;
            } else if (hasColor) {
                const std::int64_t col = colorOf(c, line);
                if (col < 0 || std::size_t(col) >= colors) {
                    warn.at(line, "no colour (" + std::to_string(colors) + " given)");
                    ok = false;
                }
            }
        }
        if (!ok || end - begin < 2) continue;
        std::uint32_t prev = addVertex(ci[begin], hasColor ? colorOf(begin, line) : 0);
        for (std::size_t c = begin + 1; c < end; ++c) {
            const std::uint32_t v = addVertex(ci[c], hasColor ? colorOf(c, line) : 0);
            mesh.indices.push_back(prev);
            mesh.indices.push_back(v);
            prev = v;
        }
    }
    return mesh;
}

std::size_t lineSetBuildBytes(const LineSetInput &in)
{
    // A map per point; per corner a vertex with its colour and two indices, twice
    // over while the arrays grow.
    return detail::bytes(4.0 * double(in.coords.size() / 3) + 64.0 * double(in.coordIndex.size()));
}

std::size_t pointSetBuildBytes(const PointSetInput &in)
{
    return detail::bytes(28.0 * double(in.coords.size() / 3));
}

Mesh buildPointSet(const PointSetInput &in, vrml::DiagnosticSink &warnings)
{
    Mesh mesh;
    mesh.primitive = Primitive::Points;
    mesh.colorComponents = in.colorComponents;
    const std::size_t k = in.colorComponents;
    std::size_t n = in.coords.size() / 3;
    const std::size_t colors = in.colors.size() / k;
    if (colors > 0 && colors < n) {
        warnings.warning("PointSet: " + std::to_string(n - colors) + " points without a colour left out (" +
                           std::to_string(colors) + " colours for " + std::to_string(n) + " points)");
        n = colors;
    }
    if (n > std::numeric_limits<std::uint32_t>::max()) {
        warnings.warning("PointSet: " + std::to_string(n) + " points are more than one mesh can hold; not drawn");
        return mesh;
    }
    mesh.positions.assign(in.coords.begin(), in.coords.begin() + 3 * n);
    if (colors > 0) mesh.colors.assign(in.colors.begin(), in.colors.begin() + std::ptrdiff_t(k * n));
    mesh.indices.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        mesh.indices[i] = std::uint32_t(i);
        mesh.bounds.extend(in.coords[3 * i], in.coords[3 * i + 1], in.coords[3 * i + 2]);
    }
    return mesh;
}

} // namespace vistaro::geometry
