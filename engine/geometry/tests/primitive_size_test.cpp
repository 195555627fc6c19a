// Sizes of Box, Cone, Cylinder and Sphere worked out without building: equal to what
// the builders make, for every combination of parts and for clamped tessellations.
#include "geometry/Primitives.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vistaro::geometry;

namespace {

// Runs each size function and its builder on the same arguments and compares triangles, vertices
// and bounds, so a change to one side that the other does not follow fails here. Neither side is
// checked against fixed numbers.
void expectSame(const PrimitiveSize &counted, const Mesh &built, const std::string &what)
{
    EXPECT_EQ(counted.triangles, built.primitiveCount()) << what;
    EXPECT_EQ(counted.vertices, built.vertexCount()) << what;
    ASSERT_EQ(counted.bounds.empty(), built.bounds.empty()) << what;
    // Empty bounds have no corners to compare; asking for no parts at all leads here.
    if (built.bounds.empty()) return;
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(counted.bounds.min[a], built.bounds.min[a], 1e-5) << what << " axis " << a;
        EXPECT_NEAR(counted.bounds.max[a], built.bounds.max[a], 1e-5) << what << " axis " << a;
    }
}

} // namespace

TEST(PrimitiveSize, EqualsTheBuiltMeshForEveryPartAndTessellation)
{
    // The last three are extreme on purpose. Whatever limits apply, counting and building must
    // arrive at the same ones.
    const std::vector<Tessellation> tessellations = {{}, {3, 2}, {7, 5}, {1, 0}, {-4, 100}, {100000, 3}};
    for (const Tessellation &t : tessellations) {
        const std::string tess = " segments " + std::to_string(t.segments) + " rings " + std::to_string(t.rings);
        expectSame(sphereSize(2, t), buildSphere(2, t), "sphere" + tess);
        // Three bits, one for each part: 5 is side and bottom without top, 0 is nothing.
        for (int parts = 0; parts < 8; ++parts) {
            const bool side = parts & 1, top = parts & 2, bottom = parts & 4;
            const std::string which = tess + " side " + std::to_string(side) + " top " + std::to_string(top) +
                                      " bottom " + std::to_string(bottom);
            expectSame(cylinderSize(1.5f, -3, side, top, bottom, t), buildCylinder(1.5f, -3, side, top, bottom, t),
                       "cylinder" + which);
            // A cone has no top, so masks with that bit would only repeat a case.
            if (!top) expectSame(coneSize(-2, 4, side, bottom, t), buildCone(-2, 4, side, bottom, t), "cone" + which);
        }
    }
    expectSame(boxSize({1, -2, 3}), buildBox({1, -2, 3}), "box");
}
