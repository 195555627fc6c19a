#include "geometry/detail/TriangleSets.h"

namespace vistaro::geometry {

namespace {

using Index = std::int32_t;

void triangle(std::vector<Index> &out, Index a, Index b, Index c)
{
    out.insert(out.end(), {a, b, c, -1});
}

// A fan around run[0]; a strip whose every other triangle is turned so all face the
// same way as the first.
void fan(std::span<const Index> run, std::vector<Index> &out)
{
    for (std::size_t k = 1; k + 1 < run.size(); ++k) triangle(out, run[0], run[k], run[k + 1]);
}
void strip(std::span<const Index> run, std::vector<Index> &out)
{
    for (std::size_t k = 0; k + 2 < run.size(); ++k) {
        if (k % 2 == 0) triangle(out, run[k], run[k + 1], run[k + 2]);
        else triangle(out, run[k + 1], run[k], run[k + 2]);
    }
}

template <class Each> std::vector<Index> separatedRuns(std::span<const Index> index, Each each)
{
    std::vector<Index> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= index.size(); ++i) {
        if (i < index.size() && index[i] >= 0) continue;
        each(index.subspan(start, i - start), out);
        start = i + 1;
    }
    return out;
}

// Runs of consecutive points; counts past the points are cut at the last point.
template <class Each> std::vector<Index> countedRuns(std::span<const Index> counts, std::size_t pointCount, Each each)
{
    std::vector<Index> out, run;
    std::size_t first = 0;
    for (Index c : counts) {
        if (c <= 0) continue;
        run.clear();
        for (std::size_t i = first; i < first + static_cast<std::size_t>(c) && i < pointCount; ++i)
            run.push_back(static_cast<Index>(i));
        each(std::span<const Index>(run), out);
        first += static_cast<std::size_t>(c);
    }
    return out;
}

} // namespace

std::vector<Index> triangleSetFaces(std::size_t pointCount)
{
    std::vector<Index> out;
    out.reserve(pointCount / 3 * 4);
    for (std::size_t i = 0; i + 2 < pointCount; i += 3)
        triangle(out, static_cast<Index>(i), static_cast<Index>(i + 1), static_cast<Index>(i + 2));
    return out;
}

std::vector<Index> indexedTriangleSetFaces(std::span<const Index> index)
{
    std::vector<Index> out;
    out.reserve(index.size() / 3 * 4);
    for (std::size_t i = 0; i + 2 < index.size(); i += 3) triangle(out, index[i], index[i + 1], index[i + 2]);
    return out;
}

std::vector<Index> fanSetFaces(std::span<const Index> counts, std::size_t pointCount)
{
    return countedRuns(counts, pointCount, fan);
}
std::vector<Index> stripSetFaces(std::span<const Index> counts, std::size_t pointCount)
{
    return countedRuns(counts, pointCount, strip);
}
std::vector<Index> indexedFanSetFaces(std::span<const Index> index) { return separatedRuns(index, fan); }
std::vector<Index> indexedStripSetFaces(std::span<const Index> index) { return separatedRuns(index, strip); }

std::vector<Index> lineSetPolylines(std::span<const Index> vertexCount, std::size_t pointCount)
{
    return countedRuns(vertexCount, pointCount, [](std::span<const Index> run, std::vector<Index> &out) {
        out.insert(out.end(), run.begin(), run.end());
        out.push_back(-1);
    });
}

} // namespace vistaro::geometry
