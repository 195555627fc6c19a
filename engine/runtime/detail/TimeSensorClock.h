#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// TimeSensor state machine (ISO/IEC 14772-1 §4.11.4, §6.49), independent of the
// scene model: fed the sensor's field values and the world time of each tick.
#include <cmath>
#include <limits>
#include <optional>

namespace vistaro::runtime {

struct TimeSensorFields {
    bool enabled = true;
    bool loop = false;
    double cycleInterval = 1;
    double startTime = 0;
    double stopTime = 0;
};

// Events of one tick, all with the tick's timestamp; unset ones are not sent.
struct TimeSensorEvents {
    std::optional<bool> isActive;
    std::optional<double> cycleTime;
    std::optional<float> fraction;
    std::optional<double> time;
    bool any() const { return isActive || cycleTime || fraction || time; }
};

class TimeSensorClock {
public:
    TimeSensorEvents tick(const TimeSensorFields &f, double now);
    bool active() const { return active_; }

    // set_startTime and set_cycleInterval are ignored while active; set_stopTime
    // too when it is not after startTime.
    bool acceptsStartTime() const { return !active_; }
    bool acceptsCycleInterval() const { return !active_; }
    bool acceptsStopTime(const TimeSensorFields &f, double newStop) const
    {
        return !active_ || newStop > f.startTime;
    }

    // The earliest world time at which tick() can send anything while the fields stay
    // as they are: `now` while active, startTime for a start still ahead, infinity
    // otherwise (only a new field value can wake the sensor then).
    double nextChange(const TimeSensorFields &f, double now) const;

    // Outputs for enabled going FALSE while active: last fraction and time, then inactive.
    TimeSensorEvents disable(const TimeSensorFields &f, double now);

private:
    static float fractionAt(const TimeSensorFields &f, double t);
    bool shouldStart(const TimeSensorFields &f, double now) const;

    bool active_ = false;
    double cycleIndex_ = 0; // index of the cycle under way (floor of elapsed / cycleInterval)
    double lastTick_ = std::numeric_limits<double>::quiet_NaN();
};

} // namespace vistaro::runtime
