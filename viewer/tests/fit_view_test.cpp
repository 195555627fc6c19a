#include "Navigator.h"

#include <gtest/gtest.h>

using namespace vistaro::viewer;

namespace {

std::vector<QVector3D> corners(const Box &b)
{
    std::vector<QVector3D> out;
    for (int i = 0; i < 8; ++i)
        out.emplace_back(i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z);
    return out;
}

QVector3D qt(vistaro::math::Vec3 v) { return {v.x, v.y, v.z}; }

// True when the point lies inside the clip volume of the navigator's camera.
bool inFrustum(const Navigator &nav, float aspect, const QVector3D &p)
{
    const QVector4D c = nav.projectionMatrix(aspect) * nav.viewMatrix() * QVector4D(p, 1);
    return c.w() > 0 && std::abs(c.x()) <= c.w() && std::abs(c.y()) <= c.w() && std::abs(c.z()) <= c.w();
}

} // namespace

TEST(FitView, WholeBoxLandsInTheFrustum)
{
    const Box boxes[] = {
        {{-1, -1, -1}, {1, 1, 1}},
        {{100, -5, 20}, {400, 3, 21}},       // long, thin and far from the origin
        {{0.001f, 0.001f, 0.001f}, {0.002f, 0.002f, 0.002f}}, // tiny
        {{2, 2, 2}, {2, 2, 2}},              // a single point
    };
    const float aspects[] = {1.0f, 16.0f / 9.0f, 0.4f};
    const QQuaternion orientations[] = {
        QQuaternion(),
        QQuaternion::fromAxisAndAngle(1, 1, 0, 70),
        QQuaternion::fromAxisAndAngle(0, 1, 0, 180),
    };
    const float fovs[] = {0.785398f, 0.2f, 1.5f};
    for (const Box &box : boxes)
        for (float aspect : aspects)
            for (const QQuaternion &q : orientations)
                for (float fov : fovs) {
                    Navigator nav;
                    nav.setView({QVector3D(0, 0, 10), q, fov});
                    nav.setWorldBounds(box);
                    nav.setView(nav.fitted(box, aspect));
                    for (const QVector3D &p : corners(box))
                        EXPECT_TRUE(inFrustum(nav, aspect, p))
                            << "box " << box.min.x << " aspect " << aspect << " fov " << fov;
                    EXPECT_EQ(nav.view().orientation, q.normalized());
                }
}

TEST(FitView, ClipPlanesFollowAvatarAndVisibilityLimit)
{
    Navigator nav;
    nav.setWorldBounds({{-1, -1, -1}, {1, 1, 1}});
    const ClipPlanes fromBounds = nav.clipPlanes();
    EXPECT_GT(fromBounds.nearPlane, 5.0f); // eye at 10, box radius ~1.7
    EXPECT_LT(fromBounds.farPlane, 15.0f);

    AvatarSettings avatar;
    avatar.fromWorld = true;
    avatar.collisionRadius = 0.5f;
    avatar.visibilityLimit = 9.0f;
    nav.setAvatar(avatar);
    const ClipPlanes limited = nav.clipPlanes();
    EXPECT_FLOAT_EQ(limited.nearPlane, 0.25f);
    EXPECT_FLOAT_EQ(limited.farPlane, 9.0f);
}

TEST(FitView, FieldOfViewIsTheSmallerAngle)
{
    Navigator nav;
    nav.setView({QVector3D(0, 0, 10), QQuaternion(), 0.6f});
    EXPECT_FLOAT_EQ(nav.verticalFieldOfView(2.0f), 0.6f);
    // Portrait: the horizontal angle is the given one, the vertical wider.
    const float vertical = nav.verticalFieldOfView(0.5f);
    EXPECT_NEAR(2 * std::atan(std::tan(vertical / 2) * 0.5f), 0.6f, 1e-5f);
}

TEST(FitView, PickRayRunsThroughThePixel)
{
    Navigator nav;
    nav.setView({QVector3D(1, 2, 3), QQuaternion::fromAxisAndAngle(0, 1, 0, 30), 0.785398f});
    nav.setWorldBounds({{-5, -5, -5}, {5, 5, 5}});
    const QSizeF viewport(640, 480);
    const Navigator::Ray centre = nav.pickRay({320, 240}, viewport);
    EXPECT_NEAR(QVector3D::dotProduct(qt(centre.direction).normalized(), nav.forward()), 1.0f, 1e-5f);
    EXPECT_LT(QVector3D::crossProduct(qt(centre.origin) - nav.view().position, nav.forward()).length(), 1e-4f);
    // A point on the ray projects back onto the pixel it came from.
    const QPointF pixels[] = {{0, 0}, {639, 100}, {50, 479}};
    for (const QPointF &px : pixels) {
        const Navigator::Ray r = nav.pickRay(px, viewport);
        const QVector3D p = qt(r.origin) + qt(r.direction) * 0.3f;
        const QVector3D ndc = (nav.projectionMatrix(640.0f / 480.0f) * nav.viewMatrix()).map(p);
        EXPECT_NEAR((ndc.x() + 1) / 2 * 640, px.x(), 0.05);
        EXPECT_NEAR((1 - ndc.y()) / 2 * 480, px.y(), 0.05);
    }
}
