#pragma once
#ifndef VISTARO_GEOMETRY_PRIVATE
#error "geometry/detail/ is private to vistaro_geometry: use its public headers"
#endif
// Memory figures worked out in double so that no input size can overflow them.
#include <cstddef>
#include <limits>

namespace vistaro::geometry::detail {

inline std::size_t bytes(double b)
{
    constexpr double most = double(std::numeric_limits<std::size_t>::max());
    return b >= most ? std::numeric_limits<std::size_t>::max() : std::size_t(b);
}

} // namespace vistaro::geometry::detail
