#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// The scene library's Transform rule, for the runtime's walkers (vectors are one type; rotations
// convert through vrml::Rotation).
#include "runtime/Math.h"
#include "vrml/Traverse.h"

namespace vistaro::runtime {

using vrml::transformOf;

} // namespace vistaro::runtime
