#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// TimeSensors in the event model (ISO/IEC 14772-1 §6.49): each frame's clock tick and the
// events that change a running sensor's fields (the clock decides which count).
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/TimeSensorClock.h"

#include <memory>
#include <vector>

namespace vistaro::runtime {

struct TimeSensorState {
    vrml::NodePtr node;
    NodeRec *rec = nullptr;
    TimeSensorClock clock;
};

class TimeSensors {
public:
    explicit TimeSensors(EventCascade &events) : events_(events) {}
    void add(const vrml::NodePtr &sensor);
    void forget(const NodeSet &gone);
    // An event for a TimeSensor's field: true when it is taken here (ignored while the
    // sensor runs, or a disable), false when it is set as any field is.
    bool take(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void tick();
    // The earliest time a sensor starts, stops or sends (now while one is active).
    double nextChange() const;

private:
    EventCascade &events_;
    std::vector<std::unique_ptr<TimeSensorState>> sensors_;
};

} // namespace vistaro::runtime
