#pragma once
// Vectors compared component by component, for the maths tests.
#include "math/Vec.h"

#include <gtest/gtest.h>

namespace vistaro::math::test {

inline void expectNear(Vec3 a, Vec3 b, float eps = 1e-5f)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace vistaro::math::test
