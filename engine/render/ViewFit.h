#pragma once
// Where to stand to see a whole world and how deep the view must reach: one fit for the
// window's first view and Home, and for snapshots, so both show the same picture.
// No Qt: callers convert from their own vector types.
#include "geometry/Mesh.h"
#include "math/Vec.h"

namespace vistaro::render {

using Vec3f = math::Vec3;

// The eye that sees every corner of `box` with a small margin round it, looking along
// `forward` with `up` (unit, perpendicular), the box centre in the middle of the picture.
// fieldOfView spans the smaller side of a view of this aspect (width / height). An empty
// box gives the standard default eye 0 0 10.
Vec3f fittedEye(const geometry::Bounds &box, const Vec3f &forward, const Vec3f &up, float fieldOfView,
                float aspect = 1.0f);

struct DepthRange {
    float nearPlane, farPlane;
};

// Near and far planes that hold all of `box` seen from `eye` along `forward` (unit).
// nearCap > 0 keeps the near plane no farther than that (half the avatar's collision
// radius, ISO/IEC 14772-1 NavigationInfo); farLimit > 0 (visibilityLimit) caps the far one.
DepthRange fittedDepth(const geometry::Bounds &box, const Vec3f &eye, const Vec3f &forward, float nearCap = 0.0f,
                       float farLimit = 0.0f);

} // namespace vistaro::render
