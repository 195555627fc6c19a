#include "render/ViewFit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistaro::render {

namespace {

Vec3f corner(const geometry::Bounds &b, int i)
{
    return {i & 1 ? b.max.x : b.min.x, i & 2 ? b.max.y : b.min.y, i & 4 ? b.max.z : b.min.z};
}

// The picture's middle 90 %: a margin of 5 % on each side.
constexpr float Fill = 0.9f;

} // namespace

Vec3f fittedEye(const geometry::Bounds &box, const Vec3f &forward, const Vec3f &up, float fieldOfView, float aspect)
{
    if (box.empty())
        return {0.0f, 0.0f, 10.0f};
    const Vec3f centre = box.center();
    const Vec3f right = math::cross(forward, up);
    const float slope = std::tan(std::clamp(fieldOfView, 0.01f, 3.1f) * 0.5f) * Fill;
    const float wide = aspect > 0.0f ? aspect : 1.0f;
    const float slopeX = wide >= 1.0f ? slope * wide : slope;
    const float slopeY = wide >= 1.0f ? slope : slope / wide;
    // Even a box without breadth (a point, a line along the view) needs the eye apart
    // from its nearest corner, by enough that float positions there stay distinct.
    const float gap = std::max({1.0f, std::abs(centre.x), std::abs(centre.y), std::abs(centre.z)}) * 1e-5f;
    float distance = 0.0f;
    for (int i = 0; i < 8; ++i) {
        const Vec3f q = corner(box, i) - centre;
        const float x = std::abs(math::dot(q, right)), y = std::abs(math::dot(q, up)), z = math::dot(q, forward);
        // A corner at depth distance + z from the eye is inside when |x| <= slopeX * depth.
        distance = std::max({distance, x / slopeX - z, y / slopeY - z, gap - z});
    }
    return centre - forward * distance;
}

DepthRange fittedDepth(const geometry::Bounds &box, const Vec3f &eye, const Vec3f &forward, float nearCap,
                       float farLimit)
{
    float nearest = std::numeric_limits<float>::max(), farthest = std::numeric_limits<float>::lowest();
    if (!box.empty())
        for (int i = 0; i < 8; ++i) {
            // Depth is linear, so the corners bound the depth of everything in the box.
            const float depth = math::dot(corner(box, i) - eye, forward);
            nearest = std::min(nearest, depth);
            farthest = std::max(farthest, depth);
        }
    float nearPlane = 0.1f, farPlane = 1000.0f;
    if (farthest > 0.0f) {
        farPlane = farthest * 1.01f;
        nearPlane = nearest > 0.0f ? nearest * 0.99f : std::min(0.1f, farPlane * 1e-3f);
    }
    if (farLimit > 0.0f)
        farPlane = std::min(farPlane, farLimit);
    // A 24-bit depth buffer stays usable up to a far/near ratio of about 10^5.
    nearPlane = std::max(nearPlane, farPlane * 1e-5f);
    if (nearCap > 0.0f)
        nearPlane = std::min(nearPlane, nearCap);
    if (!(farPlane > nearPlane * 1.01f))
        farPlane = nearPlane * 2.0f;
    return {nearPlane, farPlane};
}

} // namespace vistaro::render
