#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Sensors of where the viewer is and what it sees: ProximitySensor (ISO/IEC 14772-1 §6.38)
// and VisibilitySensor (§6.53), checked once a frame against the pick scene's transforms.
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/PickScene.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace vistaro::runtime {

class EnvironmentSensors {
public:
    EnvironmentSensors(EventCascade &events, PickScene &pick, const ViewerState &viewer)
        : events_(events), pick_(pick), viewer_(viewer)
    {
    }
    void add(const vrml::NodePtr &sensor);
    void forget(const NodeSet &gone);
    // Sends the events of the sensors the viewer entered, left or moved in.
    void tick();

private:
    void tickProximity();
    void tickVisibility();

    EventCascade &events_;
    PickScene &pick_;
    const ViewerState &viewer_;
    std::vector<vrml::NodePtr> proximitySensors_, visibilitySensors_;
    std::unordered_map<const vrml::Node *, bool> sensorInside_;
    std::unordered_map<const vrml::Node *, std::pair<Vec3, Rotation>> proximityLast_;
};

} // namespace vistaro::runtime
