#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Conversions between the scene model's value types and the runtime's maths.
#include "runtime/Math.h"
#include "vrml/Node.h"

namespace vistaro::runtime {

inline Vec3 toVec3(const vrml::Vec3f &v) { return {v.x, v.y, v.z}; }
inline vrml::Vec3f toVrml(Vec3 v) { return {v.x, v.y, v.z}; }
inline Rotation toRotation(const vrml::Rotation &r) { return {{r.x, r.y, r.z}, r.angle}; }
inline vrml::Rotation toVrml(const Rotation &r) { return {r.axis.x, r.axis.y, r.axis.z, r.angle}; }
Mat4 transformOf(const vrml::Node &transform);

} // namespace vistaro::runtime
