#include "runtime/detail/MediaClock.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vistaro::runtime {

double MediaClock::cycleOf(const MediaFields &f)
{
    if (!(f.duration > 0)) return 0; // unknown or empty media never runs
    if (f.rate == 0) return std::numeric_limits<double>::infinity();
    return f.duration / std::abs(f.rate);
}

TimeSensorFields MediaClock::asTimeSensor(const MediaFields &f)
{
    return {.enabled = true, .loop = f.loop, .cycleInterval = cycleOf(f), .startTime = f.startTime,
            .stopTime = f.stopTime};
}

std::optional<bool> MediaClock::tick(const MediaFields &f, double now)
{
    // Until the media's length is known the clip cannot start; its clock does not
    // see those ticks, so a start that arrived meanwhile still counts as fresh.
    if (!(f.duration > 0) && !clock_.active()) return std::nullopt;
    const TimeSensorEvents ev = clock_.tick(asTimeSensor(f), now);
    if (ev.fraction) {
        fraction_ = *ev.fraction;
        ran_ = true;
    }
    return ev.isActive;
}

double MediaClock::position(const MediaFields &f) const
{
    if (!(f.duration > 0) || f.rate == 0) return 0;
    const double forward = ran_ ? std::clamp(double(fraction_), 0.0, 1.0) * f.duration : 0;
    return f.rate < 0 ? f.duration - forward : forward;
}

double MediaClock::nextChange(const MediaFields &f, double now, bool continuous) const
{
    const TimeSensorFields t = asTimeSensor(f);
    if (!(t.cycleInterval > 0)) return std::numeric_limits<double>::infinity();
    if (!clock_.active() || continuous) return clock_.nextChange(t, now);
    double end = std::numeric_limits<double>::infinity();
    if (!f.loop) {
        // The cycle under way ends at the next multiple of the cycle after startTime.
        const double cycles = std::floor((now - f.startTime) / t.cycleInterval);
        end = f.startTime + (std::max(cycles, 0.0) + 1) * t.cycleInterval;
    }
    if (f.stopTime > f.startTime) end = std::min(end, f.stopTime);
    return std::max(end, now);
}

} // namespace vistaro::runtime
