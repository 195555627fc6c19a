#pragma once
#ifndef VISTARO_VRML_PRIVATE
#error "vrml/detail/ is private to vistaro_vrml: use its public headers"
#endif
// X3D UNIT statements (ISO/IEC 19775-1 §4.3.6): a file may give lengths and angles in
// units of its own; their values are brought to metres and radians as the file is read.
#include "vrml/Node.h"

#include <string>
#include <string_view>
#include <vector>

namespace vistaro::vrml {

struct Units {
    double length = 1, angle = 1; // base units per file unit
    bool any() const { return length != 1 || angle != 1; }
};

// Takes one UNIT statement. False with a reason when it changes nothing: force and mass
// govern only physics nodes (none here), unknown categories and factors <= 0 are refused.
bool setUnit(Units &units, std::string_view category, double factor, std::string &why);

// Converts the fields of standard nodes that hold lengths or angles, in every node
// reachable from roots (each once, PROTO expansions included; Inlines are files of their
// own). Script and PROTO interface fields are the author's and keep their values.
void applyUnits(const std::vector<NodePtr> &roots, const Units &units);

} // namespace vistaro::vrml
