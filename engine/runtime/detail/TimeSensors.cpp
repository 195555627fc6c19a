/*
 * Runs a TimeSensorClock for each registered sensor node and turns its results into events of the
 * EventCascade. add() leaves a pointer to the sensor's state in the node's record, by which take()
 * tells sensors from other nodes. Fields are read from the node afresh on each call, so the clock
 * holds only its running state.
 */
#include "runtime/detail/TimeSensors.h"

#include <algorithm>
#include <limits>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
TimeSensorFields timeSensorFields(const Node &n)
{
    // Filled by position, so the order must follow the members of TimeSensorFields.
    return {n.sfBool(TimeSensor::enabled), n.sfBool(TimeSensor::loop), n.sfTime(TimeSensor::cycleInterval),
            n.sfTime(TimeSensor::startTime), n.sfTime(TimeSensor::stopTime)};
}
} // namespace

void TimeSensors::add(const NodePtr &n)
{
    auto st = std::make_unique<TimeSensorState>();
    st->node = n;
    st->rec = &events_.rec(*n);
    // The record keeps a raw pointer; the state sits on the heap, so growth of sensors_ does not
    // move it.
    st->rec->timeSensor = st.get();
    sensors_.push_back(std::move(st));
}

void TimeSensors::forget(const NodeSet &gone)
{
    std::erase_if(sensors_, [&](const auto &s) { return gone.count(s->node.get()) > 0; });
}

bool TimeSensors::take(Node &node, FieldIndex field, const FieldValue &value)
{
    TimeSensorState *ts = events_.rec(node).timeSensor;
    if (!ts) return false;
    TimeSensorFields tf = timeSensorFields(node);
    // True without a store drops the event: the field keeps its old value.
    if (field == TimeSensor::startTime && !ts->clock.acceptsStartTime()) return true;
    if (field == TimeSensor::cycleInterval && !ts->clock.acceptsCycleInterval()) return true;
    if (field == TimeSensor::stopTime && !ts->clock.acceptsStopTime(tf, *vrml::getIf<vrml::FieldType::SFTime>(value)))
        return true;
    if (field == TimeSensor::enabled && !std::get<bool>(value) && ts->clock.active()) {
        events_.setAndEmit(node, field, value);
        tf.enabled = false;
        TimeSensorEvents ev = ts->clock.disable(tf, events_.now());
        if (ev.fraction) events_.sendOut(node, TimeSensor::fraction_changed, *ev.fraction);
        if (ev.time) events_.sendOut(node, TimeSensor::time, vrml::timeValue(*ev.time));
        if (ev.isActive) events_.sendOut(node, TimeSensor::isActive, *ev.isActive);
        return true;
    }
    return false;
}

void TimeSensors::tick()
{
    const double now = events_.now();
    for (auto &ts : sensors_) {
        Node &n = *ts->node;
        const TimeSensorFields f = timeSensorFields(n);
        // An idle disabled sensor has nothing to send; skipping it also leaves the clock's last
        // tick time as it was.
        if (!ts->clock.active() && !f.enabled) continue;
        TimeSensorEvents ev = ts->clock.tick(f, now);
        if (!ev.any()) continue;
        events_.hint(n, *ts->rec);
        // TRUE goes out ahead of the other outputs and FALSE after them, so they fall within the
        // active span.
        if (ev.isActive && *ev.isActive) events_.sendOut(n, TimeSensor::isActive, true);
        if (ev.cycleTime) events_.sendOut(n, TimeSensor::cycleTime, vrml::timeValue(*ev.cycleTime));
        if (ev.fraction) events_.sendOut(n, TimeSensor::fraction_changed, *ev.fraction);
        if (ev.time) events_.sendOut(n, TimeSensor::time, vrml::timeValue(*ev.time));
        if (ev.isActive && !*ev.isActive) events_.sendOut(n, TimeSensor::isActive, false);
    }
}

double TimeSensors::nextChange() const
{
    const double now = events_.now();
    double wake = std::numeric_limits<double>::infinity();
    for (const auto &ts : sensors_) {
        wake = std::min(wake, ts->clock.nextChange(timeSensorFields(*ts->node), now));
        // No clock answers earlier than now, so the minimum is already found.
        if (wake <= now) break;
    }
    return wake;
}

} // namespace vistaro::runtime
