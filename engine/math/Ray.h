#pragma once
#include "math/Vec.h"

namespace vistaro::math {

struct Ray {
    Vec3 origin;
    Vec3 direction; // need not be unit length; hit distances are in units of it
};

} // namespace vistaro::math
