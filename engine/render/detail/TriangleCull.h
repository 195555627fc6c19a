#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// The triangles of a dense mesh that a frame cannot show, found on our own threads: a
// software renderer shades, sets up and bins every triangle it is given on the thread
// that draws, and most triangles of a mesh with more triangles than pixels are back faces
// or fall between pixel centres. What is dropped is only what GL would draw nothing of,
// so the picture stays the same. CPU only.
#include <QMatrix4x4>

#include <cstddef>
#include <cstdint>

#include "render/PreparedScene.h"

namespace vistaro::render {

struct CullRule {
    QMatrix4x4 clip;       // frame coordinates -> clip coordinates (projection * view * model)
    int width = 0, height = 0; // viewport, pixels from (0, 0)
    bool backFaces = false;    // GL culls back faces of this batch
    bool clockwiseFront = false; // glFrontFace(GL_CW): a mirroring frame
    // One sample at each pixel centre (no multisampling, filled polygons): a triangle whose
    // box holds no centre draws nothing.
    bool betweenCentres = false;
    // How far, in pixels, GL's window position of a vertex may be from ours: the rounding
    // of both float transforms and of GL's snapping to its sub-pixel grid, doubled.
    float margin = 0.0f;
    // Also the triangles the batch's own nearer triangles cover at every pixel centre they
    // may hold: GL draws them with a depth test that keeps the nearest fragment and writes
    // depth. Needs betweenCentres.
    bool hidden = false;
    // How far GL's window depth of a point may be from ours, doubled: transform rounding,
    // the depth buffer's steps and the rasteriser's interpolation.
    float depthMargin = 0.0f;
    bool any() const { return backFaces || betweenCentres; }
    bool operator==(const CullRule &) const = default;
};

// The rule for a batch drawn with `model` (frame -> world) whose vertices lie in `bounds`
// (frame coordinates); `nearestW` is the least clip w of a vertex GL does not clip (the near
// distance; 1 for a parallel projection). Where rounding could reach a sizeable part of a
// pixel (a world far from its origin), the rule drops nothing.
struct CullRequest {
    bool backFaces = false, clockwiseFront = false, betweenCentres = false;
    int subpixelBits = 4; // GL_SUBPIXEL_BITS; 4 is the least GL allows
    int depthBits = 24;   // of the depth buffer drawn into; 0: no depth test, nothing is hidden
    bool hidden = false;
};
CullRule cullRule(const QMatrix4x4 &viewProjection, const QMatrix4x4 &model, int width, int height,
                  const geometry::Bounds &bounds, float nearestW, const CullRequest &request);

// A vertex in window coordinates (y up, as GL counts; z the depth GL writes, 0 at the near
// plane); x is NaN where GL has to clip the triangles it is in (in front of the near plane,
// behind the eye, far off screen).
struct WindowPoint {
    float x, y, z;
};

// Pixels of the viewport the box (frame coordinates) may cover: its window bounds, or the
// whole viewport where it reaches behind the eye.
double windowArea(const CullRule &rule, const geometry::Bounds &box);

// vertices[first, last) -> points[first, last).
void projectVertices(const PackedVertex *vertices, std::size_t first, std::size_t last, const CullRule &rule,
                     WindowPoint *points);

// Copies the triangles of indices[0, count) that may cover a sample to `kept`, in order;
// returns how many indices it wrote.
std::size_t keepDrawable(const std::uint32_t *indices, std::size_t count, const WindowPoint *points,
                         const CullRule &rule, std::uint32_t *kept);

// Per pixel centre of the viewport, the farthest depth at which some kept triangle surely
// draws there: a float's bits, which order as the non-negative floats do. Kept in tiles of
// 4 x 4 pixels, one cache line each: a thin triangle's column of centres touches a quarter
// of the lines a row-by-row layout would. Written by many threads at once.
class NearestDepth {
public:
    void reset(int width, int height);
    std::size_t at(int x, int y) const
    {
        return ((std::size_t(y >> 2) * m_tilesAcross + std::size_t(x >> 2)) << 4) + std::size_t((y & 3) << 2 | (x & 3));
    }
    std::uint32_t *data() { return m_depth.data(); }
    const std::uint32_t *data() const { return m_depth.data(); }
    // Once all is written: each tile's farthest depth, which lets most hidden triangles go
    // on a look at the few tiles they touch.
    void finish();
    std::uint32_t tileFarthest(int tileX, int tileY) const { return m_far[std::size_t(tileY) * m_tilesAcross + std::size_t(tileX)]; }

private:
    std::size_t m_tilesAcross = 0;
    PackedArray<std::uint32_t> m_depth;
    PackedArray<std::uint32_t> m_far;
};

// Lowers `depth` at the centres that the small triangles of kept[0, count) cover for
// certain, to the farthest depth they may have there. With `shown`, only triangles whose
// corners are all shown: those seen last frame are most of what hides the rest, and any
// triangles kept would do.
void markCovered(const std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                 NearestDepth &depth, const std::uint8_t *shown = nullptr);

// Once every triangle kept is marked: moves the triangles of kept[0, count) that may be
// nearest at some centre they may hold to the front, in order; returns how many indices
// stay. Sets `shown` (when given) for the corners of those.
std::size_t keepUnhidden(std::uint32_t *kept, std::size_t count, const WindowPoint *points, const CullRule &rule,
                         const NearestDepth &depth, std::uint8_t *shown = nullptr);

} // namespace vistaro::render
