#pragma once

#include <cstdint>

namespace vistaro {

// Running frame-rate statistics behind the three fps panels. The float widths are
// deliberate: the displayed averages depend on float rounding of the stored sums.
struct FpsStats {
    float FpsTotal = 0.0f;
    std::int32_t FpsCount = 0;
    float FpsRing[10] = {};
    float FpsRingSum = 0.0f;
};

struct FpsReadout {
    float Current = 0.0f;
    double Average = 0.0;
    double TenAverage = 0.0;
};

void ResetFpsStats(FpsStats &stats);

// Adds one measurement and returns what the panels show for it.
FpsReadout AddFpsMeasurement(FpsStats &stats, float fps);

} // namespace vistaro
