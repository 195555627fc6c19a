#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Pointing-device sensors (ISO/IEC 14772-1 §4.6.7): TouchSensor, the drag sensors
// (PlaneSensor, SphereSensor, CylinderSensor) and Anchors under the pointer, found
// through the pick scene.
#include "runtime/RuntimeTypes.h"
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/PickScene.h"

#include <memory>
#include <string>
#include <vector>

namespace vistaro::runtime {


class PointerSensors {
public:
    PointerSensors(EventCascade &events, PickScene &pick, const std::shared_ptr<vrml::Scene> &scene);
    ~PointerSensors();

    // Begins a cascade and sends the sensors' events; the caller runs it. anchorBase is
    // the caller's to fill.
    PointerResult pointer(const Ray &ray, bool buttonDown);
    // Pointer left the window: isOver FALSE for everything (sent, not run).
    void pointerLeft();

private:
    struct DragState;
    std::vector<vrml::NodePtr> sensorsForPath(int path, const vrml::Node **anchor, int *sensorPath) const;
    void startDrag(const vrml::NodePtr &sensor, int path, const InstanceBvh::Hit &hit, const Ray &ray);
    void dragTo(const Ray &ray);
    void endDrag();

    EventCascade &events_;
    PickScene &pick_;
    const std::shared_ptr<vrml::Scene> &scene_;
    std::vector<vrml::NodePtr> overSensors_;
    std::unique_ptr<DragState> drag_;
    const vrml::Node *pressedAnchor_ = nullptr;
    bool buttonWasDown_ = false;
};

} // namespace vistaro::runtime
