#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Time behaviour of AudioClip (ISO/IEC 14772-1 §6.2) and MovieTexture (§6.28): the
// time-dependent node rules of §4.6.9 that TimeSensor follows, with one cycle being
// the media's length played at its rate (pitch or speed). Fed field values and the
// world time of each tick; the media's position follows from them.
#include "runtime/detail/TimeSensorClock.h"

#include <optional>

namespace vistaro::runtime {

struct MediaFields {
    bool loop = false;
    double rate = 1;      // AudioClip.pitch (> 0) or MovieTexture.speed (< 0 plays backwards)
    double startTime = 0;
    double stopTime = 0;
    double duration = -1; // media length at rate 1, seconds; -1 until known
};

class MediaClock {
public:
    // isActive when it changes (the rest of the clip's outputs come from the media).
    std::optional<bool> tick(const MediaFields &f, double now);
    bool active() const { return clock_.active(); }

    // Seconds into the media to play or show: the first frame (the last one for a
    // negative rate) before it ever ran, the one it stopped at afterwards.
    double position(const MediaFields &f) const;
    // One cycle of the world clock: the length at the rate; infinite at rate 0 (a
    // still first frame for as long as it is active).
    static double cycleOf(const MediaFields &f);

    // set_startTime and set_pitch/set_speed are ignored while active; set_stopTime too
    // when it is not after startTime.
    bool acceptsStartTime() const { return clock_.acceptsStartTime(); }
    bool acceptsRate() const { return !clock_.active(); }
    bool acceptsStopTime(const MediaFields &f, double newStop) const
    {
        return clock_.acceptsStopTime(asTimeSensor(f), newStop);
    }

    // The earliest world time at which tick() can change anything while the fields stay
    // as they are. `continuous`: the media needs every frame while active (a movie);
    // otherwise only its end or stopTime wakes the world (a sound plays by itself).
    double nextChange(const MediaFields &f, double now, bool continuous) const;

private:
    static TimeSensorFields asTimeSensor(const MediaFields &f);
    TimeSensorClock clock_;
    float fraction_ = 0; // of the cycle, as last ticked
    bool ran_ = false;
};

} // namespace vistaro::runtime
