#pragma once
// How the builders word a node that the load's memory budget cannot take.
#include "vrml/LoadBudget.h"

#include <cstddef>
#include <string>

namespace vistaro::vrml {
class Node;
}

namespace vistaro::geometry {

// "ElevationGrid NAME at line 3"
std::string nodeLabel(const vrml::Node &node);

// "<label>: building it takes 1.2 GB, more than the 800 MB left of the 2048 MB memory
// budget; not drawn" ("at least" before the figure when it is a lower bound).
std::string overBudgetWarning(const std::string &label, std::size_t bytes, const vrml::LoadBudget &budget,
                              bool atLeast = false);

} // namespace vistaro::geometry
