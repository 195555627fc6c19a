#pragma once
// The runtime's maths vocabulary is the engine's (math/).
#include "math/Box.h"
#include "math/Mat4.h"
#include "math/Ray.h"
#include "math/Rotation.h"
#include "math/Vec.h"

namespace vistaro::runtime {

using math::Mat4;
using math::Quat;
using math::Ray;
using math::Rotation;
using math::Vec2;
using math::Vec3;

using math::cross;
using math::dot;
using math::length;
using math::lerp;
using math::normalize;
using math::slerp;
using math::transformMatrix;
using math::vmax;
using math::vmin;

} // namespace vistaro::runtime
