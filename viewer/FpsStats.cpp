#include "FpsStats.h"

#include <limits>

namespace vistaro {

void ResetFpsStats(FpsStats &stats)
{
    stats = FpsStats{};
}

FpsReadout AddFpsMeasurement(FpsStats &stats, float fps)
{
    FpsReadout out;
    out.Current = fps;
    stats.FpsTotal = static_cast<float>(static_cast<double>(stats.FpsTotal) + fps);

    // Past INT32_MAX the count steps back by ten instead of overflowing: the ring
    // slot sequence continues unbroken (the count keeps its residue mod 10) and the
    // average's divisor stays within ten of the true number of reports.
    constexpr std::int32_t maxCount = std::numeric_limits<std::int32_t>::max();
    stats.FpsCount = stats.FpsCount == maxCount ? maxCount - 9 : stats.FpsCount + 1;
    out.Average = static_cast<double>(stats.FpsTotal) / stats.FpsCount;

    // The sum is updated incrementally, never re-added from the slots, so its float
    // rounding drifts exactly as the panel is meant to show.
    // Normalised so that a count written from outside cannot index out of the ring.
    const int i = (stats.FpsCount % 10 + 10) % 10;
    const double sum = (static_cast<double>(stats.FpsRingSum) - stats.FpsRing[i]) + fps;
    stats.FpsRingSum = static_cast<float>(sum);
    stats.FpsRing[i] = fps;
    out.TenAverage = static_cast<double>(stats.FpsRingSum) / 10.0;
    return out;
}

} // namespace vistaro
