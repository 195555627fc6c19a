// Viewer-dependent frames: Billboard turning and LOD level choice.
#include "SceneFixture.h"

#include <gtest/gtest.h>

using namespace vistaro::render;
using namespace vistaro::render::testing;

namespace {

const QColor kBg(0xC0, 0xDC, 0xC0);
// At +X looking down -X: a quad in the XY plane is seen edge on.
const Camera kSide = Camera::fromAxisAngle({10, 0, 0}, {0, 1, 0}, float(M_PI / 2));

} // namespace

TEST(Frames, BillboardTurnsItsChildrenToTheViewer)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    for (QVector3D axis : {QVector3D(0, 1, 0), QVector3D(0, 0, 0)}) {
        auto scene = std::make_shared<PreparedScene>();
        Frame bb;
        bb.kind = Frame::Kind::Billboard;
        bb.parent = 0;
        bb.axisOfRotation = axis;
        scene->frames.push_back(bb);
        DrawItem it = item(quadMesh(-2, -2, 2, 2), 0);
        it.frame = 1;
        scene->items.push_back(it);
        r->setScene(scene);
        EXPECT_EQ(pixel(r->render(kSide), 16, 16), QColor(255, 255, 255)) << "axis " << axis.y();
    }
    // Without the billboard the quad stays edge on.
    auto plain = std::make_shared<PreparedScene>();
    plain->items.push_back(item(quadMesh(-2, -2, 2, 2), 0));
    r->setScene(plain);
    EXPECT_EQ(pixel(r->render(kSide), 16, 16), kBg);
}

TEST(Frames, LodPicksLevelByDistanceToCentre)
{
    auto r = offscreen(32, 32);
    ASSERT_TRUE(r);
    auto scene = std::make_shared<PreparedScene>();
    scene->lods.push_back(Lod{0, QVector3D(0, 0, 0), {5.0f}, 2, {}});
    for (int level = 0; level < 2; ++level) {
        Frame f;
        f.kind = Frame::Kind::LodLevel;
        f.parent = 0;
        f.lod = 0;
        f.level = level;
        scene->frames.push_back(f);
        auto mesh = quadMesh(-1, -1, 1, 1);
        mesh->colors.assign(12, 0.0f);
        for (int v = 0; v < 4; ++v) mesh->colors[std::size_t(3 * v + (level == 0 ? 0 : 2))] = 1.0f;
        DrawItem it = item(mesh, 0);
        it.frame = 1 + level;
        scene->items.push_back(it);
    }
    r->setScene(scene);
    Camera farAway; // distance 10 >= range 5: level 1
    EXPECT_EQ(pixel(r->render(farAway), 16, 16), QColor(0, 0, 255));
    Camera close;
    close.position = QVector3D(0, 0, 3);
    EXPECT_EQ(pixel(r->render(close), 16, 16), QColor(255, 0, 0));
}
