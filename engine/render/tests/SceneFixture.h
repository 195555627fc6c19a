#pragma once
// Synthetic draw lists for renderer tests: hand-made meshes, no scene model involved.
#include <QColor>
#include <QImage>

#include <memory>

#include "render/OffscreenRenderer.h"
#include "render/PreparedScene.h"

namespace vistaro::render::testing {

// Axis-aligned box centred at the origin, outward normals, ccw seen from outside.
std::shared_ptr<geometry::Mesh> boxMesh(float sx, float sy, float sz);
// Quad in the z = 0 plane from (x0, y0) to (x1, y1), facing +z, texture coordinates 0..1.
std::shared_ptr<geometry::Mesh> quadMesh(float x0, float y0, float x1, float y1, float z = 0.0f);

// `copies` stacked copies of quadMesh(x0, y0, x1, y1) in one mesh, no texture coordinates:
// megabytes of vertices for one batch.
std::shared_ptr<geometry::Mesh> stackedQuads(int copies, float x0, float y0, float x1, float y1);

DrawItem item(std::shared_ptr<const geometry::Mesh> mesh, int appearance, const QMatrix4x4 &transform = {});
Appearance unlit();
Appearance lit(const Material &m);
Material diffuse(float r, float g, float b);

// An offscreen renderer sized w x h; fails the calling test when no GL is available.
std::unique_ptr<OffscreenRenderer> offscreen(int w, int h);

QColor pixel(const QImage &image, int x, int y);
// Colour distance (max over channels, 0..255).
int colorDistance(QColor a, QColor b);

} // namespace vistaro::render::testing
