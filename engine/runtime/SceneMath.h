#pragma once
// The scene library's Transform rule, for the runtime's walkers (vectors are one type; rotations
// convert through vrml::Rotation).
#include "Math.h"
#include "vrml/Traverse.h"

namespace vistaro::runtime {

using vrml::transformOf;

} // namespace vistaro::runtime
