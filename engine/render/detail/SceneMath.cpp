/*
 * Carries a box through an affine matrix; an identity matrix returns it unchanged.
 */
#include "render/detail/SceneMath.h"

namespace vistaro::render {

geometry::Bounds transformBounds(const geometry::Bounds &b, const QMatrix4x4 &m)
{
    if (m.isIdentity()) return b;
    return math::transformedAffine(b, m);
}

} // namespace vistaro::render
