// Triangles without normals are lit by their own plane: the same pixels as with their face
// normals, on front faces, on the back of two-sided ones and far from the origin.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

struct View {
    QMatrix4x4 placement; // of the mesh
    bool solid = true;
    QVector3D offset;     // added to mesh and camera
};

QImage draw(OffscreenRenderer &r, std::shared_ptr<vistaro::geometry::Mesh> mesh, const View &v, bool facet)
{
    if (facet) mesh->normals.clear();
    mesh->solid = v.solid;
    auto scene = std::make_shared<PreparedScene>();
    Material m = diffuse(0.8f, 0.6f, 0.4f);
    m.specularColor = QVector3D(0.5f, 0.5f, 0.5f);
    m.shininess = 0.3f;
    scene->appearances.push_back(lit(m));
    QMatrix4x4 t;
    t.translate(v.offset);
    scene->items.push_back(item(mesh, 1, t * v.placement));
    Light sun;
    sun.direction = QVector3D(-1, -0.5f, -1).normalized();
    scene->lights.push_back(sun);
    scene->scopes.push_back({0});
    scene->items[0].scope = 1;
    r.setScene(scene);
    Camera camera;
    camera.position += v.offset;
    RenderOptions options;
    options.headlightOverride = false;
    return r.render(camera, options);
}

} // namespace

TEST(FacetLighting, SamePixelsAsFaceNormals)
{
    auto r = offscreen(64, 64);
    ASSERT_TRUE(r);
    QMatrix4x4 turned;
    turned.rotate(45, 0, 1, 0);
    turned.rotate(20, 1, 0, 0);
    QMatrix4x4 fromBehind;
    fromBehind.rotate(150, 0, 1, 0);
    struct Case {
        const char *name;
        bool box;
        View view;
    };
    const Case cases[] = {
        {"front faces", true, {turned, true, {}}},
        {"back of a two-sided quad", false, {fromBehind, false, {}}},
        {"far from the origin", true, {turned, true, QVector3D(1e5f, -2e5f, 1e5f)}},
    };
    for (const Case &c : cases) {
        auto mesh = [&] { return c.box ? boxMesh(3, 3, 3) : quadMesh(-2, -2, 2, 2); };
        const QImage normals = draw(*r, mesh(), c.view, false);
        const QImage facet = draw(*r, mesh(), c.view, true);
        ASSERT_EQ(normals.size(), facet.size());
        int worst = 0, lit = 0;
        for (int y = 0; y < facet.height(); ++y)
            for (int x = 0; x < facet.width(); ++x) {
                worst = std::max(worst, colorDistance(pixel(normals, x, y), pixel(facet, x, y)));
                lit += pixel(facet, x, y).red() > 100;
            }
        EXPECT_LE(worst, 2) << c.name;
        EXPECT_GT(lit, 300) << c.name << ": the comparison is about light, not black";
    }
}
