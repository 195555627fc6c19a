#pragma once
#include "vrml/Parallel.h"

namespace vistaro::geometry::detail {
using namespace vrml::parallel;
} // namespace vistaro::geometry::detail
