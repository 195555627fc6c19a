// The Billboard turn every stage shares: axis, eye and up -> where the children's axes go.
#include "vrml/Traverse.h"

#include <gtest/gtest.h>

using namespace vistaro::vrml;

namespace {

void expectNear(const Vec3f &a, const Vec3f &b, const char *what)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

TEST(BillboardRotation, TurnsTheChildrenTowardsTheViewer)
{
    struct Case {
        Vec3f axis, eye, up;
        Basis expected;
    };
    const Case cases[] = {
        // About y, viewer on +x: local z goes to +x, local x to -z.
        {{0, 1, 0}, {10, 3, 0}, {0, 1, 0}, {{0, 0, -1}, {0, 1, 0}, {1, 0, 0}}},
        // The height of the eye does not tilt a y-axis Billboard.
        {{0, 1, 0}, {0, 50, 10}, {0, 1, 0}, {}},
        // Viewer on the axis: no turn is defined.
        {{0, 1, 0}, {0, 10, 0}, {0, 0, -1}, {}},
        // Screen aligned: z to the viewer, y along the viewer's up.
        {{0, 0, 0}, {0, 0, 5}, {1, 0, 0}, {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {{0, 0, 0}, {0, 7, 0}, {0, 0, -1}, {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}},
    };
    for (const Case &c : cases) {
        const Basis b = billboardRotation(c.axis, c.eye, c.up);
        expectNear(b.x, c.expected.x, "x");
        expectNear(b.y, c.expected.y, "y");
        expectNear(b.z, c.expected.z, "z");
    }
}

} // namespace
