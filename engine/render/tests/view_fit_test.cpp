// The fit behind the first view of a world without a Viewpoint, Home and snapshots:
// the whole box in the picture with a margin, filling it, depth planes round it.
#include "render/Camera.h"
#include "render/ViewFit.h"

#include <QVector4D>

#include <gtest/gtest.h>

using vistaro::geometry::Bounds;
using namespace vistaro::render;

namespace {

// Grows an empty Bounds by two opposite corners. The callers here pass the lower corner first.
Bounds box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    Bounds b;
    b.extend(x0, y0, z0);
    b.extend(x1, y1, z1);
    return b;
}

// Bit 0 of i chooses max or min for x, bit 1 for y and bit 2 for z, so i = 5 gives max x, min y,
// max z.
std::vector<QVector3D> corners(const Bounds &b)
{
    std::vector<QVector3D> out;
    for (int i = 0; i < 8; ++i)
        out.emplace_back(i & 1 ? b.max[0] : b.min[0], i & 2 ? b.max[1] : b.min[1], i & 4 ? b.max[2] : b.min[2]);
    return out;
}

struct Placement {
    float maxX = 0, maxY = 0; // largest |x|, |y| of a corner in normalised device coordinates
    bool depthInside = true;
};

// Projects the corners through the camera's own matrices, so frame() and fitClipPlanes() must have
// run on the camera before this.
Placement place(const Camera &camera, float aspect, const Bounds &b)
{
    const QMatrix4x4 m = camera.projectionMatrix(aspect) * camera.viewMatrix();
    Placement p;
    for (const QVector3D &c : corners(b)) {
        const QVector4D clip = m * QVector4D(c, 1);
        // A corner inside the depth range has -w <= z <= w with w above 0. The negated test also
        // catches a NaN w. A corner behind the eye could still divide to small x and y, so only
        // this flag reveals it.
        if (!(clip.w() > 0) || std::abs(clip.z()) > clip.w()) p.depthInside = false;
        p.maxX = std::max(p.maxX, std::abs(clip.x() / clip.w()));
        p.maxY = std::max(p.maxY, std::abs(clip.y() / clip.w()));
    }
    return p;
}

} // namespace

TEST(ViewFit, WholeBoxInViewWithAMarginAndFillingIt)
{
    struct Case {
        const char *name;
        Bounds box;
    };
    const Case cases[] = {
        {"unit cube", box(-1, -1, -1, 1, 1, 1)},
        {"off-centre", box(120, 40, -300, 128, 46, -296)},
        {"flat heightfield seen edge-on", box(0, 0, 0, 1, 0.02f, 1)},
        {"flat board facing the eye", box(-50, -30, 0, 50, 30, 1.6f)},
        {"tiny", box(0.001f, 0.001f, 0.001f, 0.0012f, 0.0011f, 0.0013f)},
        {"huge", box(-4e5f, -1e5f, -4e5f, 4e5f, 2e5f, 4e5f)},
        {"long along the view", box(-0.1f, -0.1f, -100, 0.1f, 0.1f, 100)},
    };
    // At 0.5 the picture is narrower than high, so the fit has to respect the horizontal angle as
    // well as the vertical one.
    const float aspects[] = {4.0f / 3.0f, 1.0f, 0.5f};
    const QQuaternion orientations[] = {QQuaternion(), QQuaternion::fromAxisAndAngle(1, 0.3f, 0, -35)};
    for (const Case &c : cases)
        for (float aspect : aspects)
            for (const QQuaternion &q : orientations) {
                Camera camera;
                camera.orientation = q;
                // The order matters: frame() moves the eye, and the depth planes are then measured
                // from where it stands.
                camera.frame(c.box, aspect);
                camera.fitClipPlanes(c.box);
                const Placement p = place(camera, aspect, c.box);
                SCOPED_TRACE(testing::Message() << c.name << ", aspect " << aspect);
                EXPECT_TRUE(p.depthInside);
                // A margin on every side, and no speck: one side nearly fills the picture.
                EXPECT_LE(p.maxX, 0.91f);
                EXPECT_LE(p.maxY, 0.91f);
                // Only the larger of the two has to come near the edge: a thin box seen edge-on
                // covers little of the height however well it is fitted.
                EXPECT_GE(std::max(p.maxX, p.maxY), 0.8f);
                EXPECT_EQ(camera.orientation, q);
                // 0.785398 is 45 degrees in radians; the fit works by distance and leaves the
                // angle alone.
                EXPECT_FLOAT_EQ(camera.fieldOfView, 0.785398f);
            }
}

TEST(ViewFit, DefaultOrientationStepsBackOnPlusZ)
{
    // The centre is (3, 1, -3). Looking along -z, the eye shares its x and y and stands in front
    // of the face at z = -2.
    const Bounds b = box(2, -1, -4, 4, 3, -2);
    const Vec3f eye = fittedEye(b, {0, 0, -1}, {0, 1, 0}, 0.785398f);
    EXPECT_FLOAT_EQ(eye[0], 3.0f);
    EXPECT_FLOAT_EQ(eye[1], 1.0f);
    EXPECT_GT(eye[2], -2.0f);
}

TEST(ViewFit, EmptyWorldKeepsTheStandardEye)
{
    const Vec3f eye = fittedEye(Bounds{}, {0, 0, -1}, {0, 1, 0}, 0.785398f, 1.5f);
    EXPECT_EQ(eye, (Vec3f{0, 0, 10}));
    Camera camera;
    camera.frame(Bounds{}, 1.5f);
    EXPECT_EQ(camera.position, QVector3D(0, 0, 10));
}

TEST(ViewFit, DepthRange)
{
    const Bounds cube = box(-1, -1, -1, 1, 1, 1);
    struct Case {
        const char *name;
        Bounds box;
        // The view direction is -z throughout. A nearCap or farLimit of 0 sets no limit.
        Vec3f eye;
        float nearCap, farLimit;
        float nearAtLeast, nearAtMost, farAtLeast, farAtMost;
    };
    // From z = 10 the cube's faces at 1 and -1 lie 9 and 11 away, which gives the first ranges. A
    // limit of 5 falls short of the near plane, so far becomes twice near instead, about 18. In
    // the huge world the eye is inside and near is held at a hundred-thousandth of far, 10 for
    // 1e6.
    const Case cases[] = {
        {"outside: close round the box", cube, {0, 0, 10}, 0, 0, 8.8f, 9.0f, 11.0f, 11.2f},
        {"inside: near close to the eye", cube, {0, 0, 0.5f}, 0, 0, 1e-5f, 0.01f, 1.5f, 1.6f},
        {"near capped by the avatar", cube, {0, 0, 10}, 0.125f, 0, 0.125f, 0.125f, 11.0f, 11.2f},
        {"far capped by visibilityLimit", cube, {0, 0, 10}, 0, 10, 8.8f, 9.0f, 10, 10},
        {"limit nearer than the box", cube, {0, 0, 10}, 0, 5, 8.8f, 9.0f, 17.6f, 18.0f},
        {"inside a huge world: depth ratio kept", box(-1e6f, -1e6f, -1e6f, 1e6f, 1e6f, 1e6f), {0, 0, 0}, 0, 0,
         10.0f, 10.2f, 1e6f, 1.02e6f},
        {"empty world", Bounds{}, {0, 0, 10}, 0, 0, 0.1f, 0.1f, 1000, 1000},
    };
    for (const Case &c : cases) {
        const DepthRange d = fittedDepth(c.box, c.eye, {0, 0, -1}, c.nearCap, c.farLimit);
        SCOPED_TRACE(c.name);
        EXPECT_GE(d.nearPlane, c.nearAtLeast);
        EXPECT_LE(d.nearPlane, c.nearAtMost);
        EXPECT_GE(d.farPlane, c.farAtLeast);
        EXPECT_LE(d.farPlane, c.farAtMost);
        // Equal planes would make the projection divide by zero, so far must stay strictly beyond
        // near even when a cap applies.
        EXPECT_GT(d.farPlane, d.nearPlane);
    }
}
