/*
 * Words the warning for a node that does not fit the memory budget: its label, then the needed,
 * remaining and total sizes in readable units.
 */
#include "Budget.h"

#include "vrml/Node.h"

#include <algorithm>
#include <cstdio>

namespace vistaro::geometry {

namespace {

std::string size(std::size_t bytes)
{
    char buf[32];
    const double mb = double(bytes) / (1 << 20);
    if (mb >= 10000) std::snprintf(buf, sizeof buf, "%.1f GB", mb / 1024);
    else std::snprintf(buf, sizeof buf, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
    return buf;
}

} // namespace

std::string nodeLabel(const vrml::Node &n)
{
    std::string label = n.typeName();
    if (!n.name().empty()) label += " " + n.name();
    if (n.line > 0) label += " at line " + std::to_string(n.line);
    return label;
}

std::string overBudgetWarning(const std::string &label, std::size_t bytes, const vrml::LoadBudget &budget, bool atLeast)
{
    // Capped first, so that a use above the limit leaves 0 instead of wrapping round to a huge
    // unsigned number.
    const std::size_t left = budget.limit() - std::min(budget.used(), budget.limit());
    return label + ": building it takes " + (atLeast ? "at least " : "") + size(bytes) + ", more than the " + size(left) +
           " left of the " + size(budget.limit()) + " memory budget; not drawn";
}

} // namespace vistaro::geometry
