#pragma once
#include "Math.h"

namespace vistaro::runtime {

// What the viewer knows about the camera each frame (world coordinates).
struct ViewerState {
    Vec3 position{0, 0, 10};
    Quat orientation;          // camera looks down its -Z, up is +Y
    float fieldOfView = 0.785398f; // vertical or the smaller extent, radians
    float aspect = 4.f / 3.f;  // width / height
    float nearDistance = 0.1f, farDistance = 10000.f;
};

} // namespace vistaro::runtime
