#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
#include "vrml/Parallel.h"

namespace vistaro::geometry::detail {
using namespace vrml::parallel;
} // namespace vistaro::geometry::detail
