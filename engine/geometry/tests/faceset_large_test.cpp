// IndexedFaceSet big enough to be split over several workers: the split must not
// show in the result (face numbers, warnings, shared vertices, normals).
#include "MeshChecks.h"
#include "geometry/detail/FaceSet.h"

#include <algorithm>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <thread>

using namespace vistaro::geometry;
using namespace vistaro::geometry::test;

namespace {

// Torus (radii 3 and 1) of rings x segments quads with duplicated seam rows and
// columns, so that welding has twins to find, written as triangles.
struct Torus {
    std::vector<float> coords;
    std::vector<std::int32_t> index;
};

Torus torus(int rings, int segs)
{
    Torus s;
    for (int r = 0; r <= rings; ++r)
        for (int k = 0; k <= segs; ++k) {
            const double u = 2 * std::numbers::pi * r / rings, v = 2 * std::numbers::pi * k / segs;
            const double d = 3 + std::cos(v);
            s.coords.insert(s.coords.end(), {float(d * std::cos(u)), float(std::sin(v)), float(-d * std::sin(u))});
        }
    for (int r = 0; r < rings; ++r)
        for (int k = 0; k < segs; ++k) {
            const int a = r * (segs + 1) + k, b = a + segs + 1;
            s.index.insert(s.index.end(), {a, b, b + 1, -1, a, b + 1, a + 1, -1});
        }
    return s;
}

// Direction from the torus core circle to p.
V outward(V p)
{
    const float r = std::hypot(p[0], p[2]);
    return sub(p, V{3 * p[0] / r, 0, 3 * p[2] / r});
}

} // namespace

TEST(FaceSetLarge, SplitWorkMatchesTheWholeMesh)
{
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no split to test";
    Torus s = torus(300, 600); // 360 000 triangles, 1.44 M indices
    // Break three faces far apart; their numbers must come out right.
    const std::vector<std::size_t> broken = {10, 180000, 359990};
    for (std::size_t f : broken) s.index[4 * f + 1] = 99999999;
    std::vector<float> colors;
    const std::size_t faces = s.index.size() / 4;
    for (std::size_t f = 0; f < faces; ++f) colors.insert(colors.end(), {float(f), float(f % 7), 0});

    FaceSetInput in;
    in.coords = s.coords;
    in.coordIndex = s.index;
    in.creaseAngle = 0.5f;
    vistaro::vrml::DiagnosticList w;
    const Mesh smooth = buildIndexedFaceSet(in, w);
    ASSERT_TRUE(consistent(smooth));
    EXPECT_EQ(smooth.primitiveCount(), faces - broken.size());
    ASSERT_EQ(w.size(), broken.size());
    for (std::size_t k = 0; k < broken.size(); ++k)
        EXPECT_NE(w.items[k].message.find("face " + std::to_string(broken[k]) + ":"), std::string::npos) << w.items[k].message;
    EXPECT_EQ(smooth.vertexCount(), s.coords.size() / 3) << "smooth: one vertex per point";
    float worst = 1;
    for (std::size_t v = 0; v < smooth.vertexCount(); ++v) {
        const V p = vec(smooth.positions, v), o = outward(p);
        worst = std::min(worst, dotv(vec(smooth.normals, v), o) / len(o));
    }
    EXPECT_GT(worst, 0.9999f) << "normals across the tube, seams welded across workers";

    // Per-face colours: triangle t of face f carries colour f, whichever worker built it.
    in.colors = colors;
    in.colorPerVertex = false;
    w.items.clear();
    const Mesh coloured = buildIndexedFaceSet(in, w);
    ASSERT_TRUE(consistent(coloured));
    std::size_t t = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        if (std::find(broken.begin(), broken.end(), f) != broken.end()) continue;
        ASSERT_EQ(vec(coloured.colors, coloured.indices[3 * t])[0], float(f)) << "face " << f;
        ++t;
    }

    // Faceted: one vertex per corner, normals equal to the face normals.
    in.colors = {};
    in.creaseAngle = 0;
    const Mesh flat = buildIndexedFaceSet(in, w);
    ASSERT_TRUE(consistent(flat));
    EXPECT_EQ(flat.vertexCount(), 3 * flat.primitiveCount());
    for (std::size_t k = 0; k < flat.primitiveCount(); k += 997) {
        const V c = triangleCross(flat, k);
        EXPECT_GT(dotv(vec(flat.normals, flat.indices[3 * k]), c) / len(c), 0.9999f) << k;
    }
}

TEST(FaceSetLarge, CreasesEverywhereFollowTheRule)
{
    // A height field, rough on one half (most points meet faces beyond the crease
    // angle) and gently rolling on the other, big enough for every stage to be split.
    // Each corner's normal must be the exact rule, worked out here face by face: faces
    // at a point that share an edge within the crease angle are shaded as one, so the
    // normal is the area-weighted sum of the faces so joined; where a creased edge lies
    // inside such a set, the faces of the set within the crease angle of the corner's face.
    const int n = 320;
    std::vector<float> coords;
    std::uint32_t seed = 12345;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const float h = i < n / 2 ? 0.25f * float(seed >> 8) / float(1u << 24) : 0.3f * std::sin(i * 0.05f);
            coords.insert(coords.end(), {i * 0.1f, h, j * 0.1f});
        }
    std::vector<std::int32_t> index;
    for (int j = 0; j + 1 < n; ++j)
        for (int i = 0; i + 1 < n; ++i) {
            const int a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            index.insert(index.end(), {a, c, b, -1, b, c, d, -1});
        }
    FaceSetInput in;
    in.coords = coords;
    in.coordIndex = index;
    in.creaseAngle = 0.5f;
    vistaro::vrml::DiagnosticList w;
    const Mesh m = buildIndexedFaceSet(in, w);
    ASSERT_TRUE(consistent(m));
    const std::size_t faces = index.size() / 4;
    ASSERT_EQ(m.primitiveCount(), faces);

    auto point = [&](std::int32_t p) { return vec(coords, std::size_t(p)); };
    std::vector<V> faceN(faces);
    std::vector<std::vector<std::uint32_t>> facesAt(coords.size() / 3);
    for (std::size_t f = 0; f < faces; ++f) {
        const std::int32_t *c = &index[4 * f];
        faceN[f] = crossv(sub(point(c[1]), point(c[0])), sub(point(c[2]), point(c[0])));
        for (int k = 0; k < 3; ++k) facesAt[std::size_t(c[k])].push_back(std::uint32_t(f));
    }
    const float cosCrease = std::cos(in.creaseAngle);
    auto smooth = [&](std::uint32_t f, std::uint32_t g) {
        return dotv(faceN[f], faceN[g]) / (len(faceN[f]) * len(faceN[g])) > cosCrease;
    };
    auto shareEdge = [&](std::uint32_t f, std::uint32_t g, std::int32_t p) {
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                if (index[4 * f + a] != p && index[4 * f + a] == index[4 * g + b]) return true;
        return false;
    };
    std::size_t creased = 0, wrong = 0;
    for (std::size_t f = 0; f < faces; ++f) {
        for (int k = 0; k < 3; ++k) {
            const std::int32_t p = index[4 * f + k];
            const std::vector<std::uint32_t> &at = facesAt[std::size_t(p)];
            // The faces joined to f across smooth edges, and whether a creased edge lies among them.
            std::vector<std::uint32_t> set{std::uint32_t(f)};
            for (std::size_t i = 0; i < set.size(); ++i)
                for (std::uint32_t g : at)
                    if (std::find(set.begin(), set.end(), g) == set.end() && shareEdge(set[i], g, p) && smooth(set[i], g))
                        set.push_back(g);
            bool creaseInside = false;
            for (std::uint32_t a : set)
                for (std::uint32_t b : set)
                    creaseInside = creaseInside || (a != b && shareEdge(a, b, p) && !smooth(a, b));
            V sum{0, 0, 0};
            std::size_t used = 0;
            for (std::uint32_t g : set)
                if (!creaseInside || g == f || smooth(std::uint32_t(f), g)) {
                    for (int a = 0; a < 3; ++a) sum[a] += faceN[g][a];
                    ++used;
                }
            creased += used < at.size();
            const V got = vec(m.normals, m.indices[3 * f + std::size_t(k)]);
            if (!(dotv(got, sum) / len(sum) > 0.9999f) && ++wrong <= 5) ADD_FAILURE() << "face " << f << " corner " << k;
            if (len(sub(vec(m.positions, m.indices[3 * f + std::size_t(k)]), point(index[4 * f + k]))) != 0 && ++wrong <= 5)
                ADD_FAILURE() << "face " << f << " corner " << k << " moved";
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(creased, faces) << "the rough half has creases at most corners";
}
