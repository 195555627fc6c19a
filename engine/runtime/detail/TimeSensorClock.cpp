#include "runtime/detail/TimeSensorClock.h"

#include <algorithm>

namespace vistaro::runtime {

float TimeSensorClock::fractionAt(const TimeSensorFields &f, double t)
{
    double elapsed = t - f.startTime;
    double temp = elapsed / f.cycleInterval;
    double frac = temp - std::floor(temp);
    if (frac == 0.0 && elapsed > 0) return 1.f; // the end of a cycle reads 1, not 0
    return float(frac);
}

bool TimeSensorClock::shouldStart(const TimeSensorFields &f, double now) const
{
    if (!f.enabled || !(f.cycleInterval > 0) || now < f.startTime) return false;
    if (f.stopTime > f.startTime && now >= f.stopTime) return false;
    if (f.loop || now < f.startTime + f.cycleInterval) return true;
    // A start that arrived since the previous tick but whose single cycle already
    // ran out (a short animation between two slow frames) still runs, so that its
    // final state is reached; at load time (no previous tick) a past one does not.
    return !std::isnan(lastTick_) && f.startTime >= lastTick_;
}

double TimeSensorClock::nextChange(const TimeSensorFields &f, double now) const
{
    if (active_) return now;
    if (!f.enabled || !(f.cycleInterval > 0)) return std::numeric_limits<double>::infinity();
    if (now < f.startTime) return f.startTime;
    // Past the start and not started: every condition of shouldStart() only gets harder
    // to meet as time goes on.
    return shouldStart(f, now) ? now : std::numeric_limits<double>::infinity();
}

TimeSensorEvents TimeSensorClock::tick(const TimeSensorFields &f, double now)
{
    TimeSensorEvents ev;
    if (!active_) {
        if (shouldStart(f, now)) {
            active_ = true;
            double elapsed = now - f.startTime;
            cycleIndex_ = std::floor(elapsed / f.cycleInterval);
            ev.isActive = true;
            ev.cycleTime = now;
            ev.fraction = f.loop ? fractionAt(f, now) : float(std::min(elapsed / f.cycleInterval, 1.0));
            if (!f.loop) cycleIndex_ = 0;
            ev.time = now;
        }
        lastTick_ = now;
        return ev;
    }
    if (!f.enabled) {
        lastTick_ = now;
        return disable(f, now);
    }

    const double elapsed = now - f.startTime;
    const double cycle = std::floor(elapsed / f.cycleInterval);
    const bool stopReached = f.stopTime > f.startTime && now >= f.stopTime;
    const double cycleEnd = f.startTime + (cycleIndex_ + 1) * f.cycleInterval;
    const bool cycleDone = !f.loop && now >= cycleEnd;
    if (stopReached && (!cycleDone || f.stopTime <= cycleEnd)) {
        ev.fraction = fractionAt(f, f.stopTime);
        ev.time = now;
        ev.isActive = false;
        active_ = false;
    } else if (cycleDone) {
        ev.fraction = 1.f;
        ev.time = now;
        ev.isActive = false;
        active_ = false;
    } else {
        if (cycle > cycleIndex_) {
            cycleIndex_ = cycle;
            ev.cycleTime = now;
        }
        ev.fraction = fractionAt(f, now);
        ev.time = now;
    }
    lastTick_ = now;
    return ev;
}

TimeSensorEvents TimeSensorClock::disable(const TimeSensorFields &f, double now)
{
    TimeSensorEvents ev;
    if (!active_) return ev;
    if (f.cycleInterval > 0) ev.fraction = fractionAt(f, now);
    ev.time = now;
    ev.isActive = false;
    active_ = false;
    return ev;
}

} // namespace vistaro::runtime
