#include "SceneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace vistaro::render::testing {

std::shared_ptr<geometry::Mesh> boxMesh(float sx, float sy, float sz)
{
    auto m = std::make_shared<geometry::Mesh>();
    const float hx = sx / 2, hy = sy / 2, hz = sz / 2;
    struct Face {
        float n[3], u[3], v[3];
    };
    // u x v = n so each face is counter-clockwise seen from outside.
    const Face faces[6] = {{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
                           {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
                           {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}}};
    const float h[3] = {hx, hy, hz};
    for (const Face &f : faces) {
        auto base = std::uint32_t(m->vertexCount());
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (auto &c : corners) {
            for (int a = 0; a < 3; ++a) {
                float p = (f.n[a] + c[0] * f.u[a] + c[1] * f.v[a]) * h[a];
                m->positions.push_back(p);
            }
            m->normals.insert(m->normals.end(), f.n, f.n + 3);
            m->texCoords.push_back((c[0] + 1) / 2);
            m->texCoords.push_back((c[1] + 1) / 2);
        }
        for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) m->indices.push_back(base + i);
    }
    m->bounds.extend(-hx, -hy, -hz);
    m->bounds.extend(hx, hy, hz);
    return m;
}

std::shared_ptr<geometry::Mesh> quadMesh(float x0, float y0, float x1, float y1, float z)
{
    auto m = std::make_shared<geometry::Mesh>();
    m->positions = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y1, z};
    m->normals = {0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1};
    m->texCoords = {0, 0, 1, 0, 1, 1, 0, 1};
    m->indices = {0, 1, 2, 0, 2, 3};
    m->bounds.extend(x0, y0, z);
    m->bounds.extend(x1, y1, z);
    return m;
}

std::shared_ptr<geometry::Mesh> stackedQuads(int copies, float x0, float y0, float x1, float y1)
{
    const auto quad = quadMesh(x0, y0, x1, y1);
    auto mesh = std::make_shared<geometry::Mesh>();
    for (int c = 0; c < copies; ++c) {
        const auto base = std::uint32_t(mesh->vertexCount());
        mesh->positions.insert(mesh->positions.end(), quad->positions.begin(), quad->positions.end());
        mesh->normals.insert(mesh->normals.end(), quad->normals.begin(), quad->normals.end());
        for (std::uint32_t i : quad->indices) mesh->indices.push_back(base + i);
    }
    mesh->bounds = quad->bounds;
    return mesh;
}

DrawItem item(std::shared_ptr<const geometry::Mesh> mesh, int appearance, const QMatrix4x4 &transform)
{
    DrawItem it;
    it.mesh = std::move(mesh);
    it.appearance = appearance;
    it.transform = transform;
    return it;
}

Appearance unlit() { return Appearance{}; }

Appearance lit(const Material &m)
{
    Appearance a;
    a.material = m;
    return a;
}

Material diffuse(float r, float g, float b)
{
    Material m;
    m.diffuseColor = QVector3D(r, g, b);
    return m;
}

std::unique_ptr<OffscreenRenderer> offscreen(int w, int h)
{
    auto r = std::make_unique<OffscreenRenderer>();
    QString error;
    bool ok = r->create(QSize(w, h), &error);
    EXPECT_TRUE(ok) << error.toStdString();
    if (!ok) return nullptr;
    return r;
}

QColor pixel(const QImage &image, int x, int y) { return image.pixelColor(x, y); }

int colorDistance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace vistaro::render::testing
