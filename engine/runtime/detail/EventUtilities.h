#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Nodes that turn one event into others without a Script: the VRML97 interpolators
// (ISO/IEC 14772-1 §4.6.8) and X3D's event utilities and 2D interpolators.
#include "runtime/detail/EventCascade.h"

namespace vistaro::runtime {

// set_fraction for a Color/Coordinate/Normal/Orientation/Position/ScalarInterpolator.
void runInterpolator(EventCascade &events, vrml::Node &node, float fraction);
// False when the event is not the utility's to handle (it is then set as any field is).
bool runEventUtility(EventCascade &events, vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);

} // namespace vistaro::runtime
