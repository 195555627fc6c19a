#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// X3D key device sensors (ISO/IEC 19775-1 §21): KeySensor and StringSensor. Every enabled
// sensor hears every key; the viewer keeps the keys for navigation while none is enabled.
#include "runtime/RuntimeTypes.h"
#include "runtime/detail/EventCascade.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistaro::runtime {


class KeySensors {
public:
    explicit KeySensors(EventCascade &events) : events_(events) {}
    void add(const vrml::NodePtr &sensor);
    void forget(const NodeSet &gone);
    bool wantsKeys() const;
    // True when an enabled sensor took the key; its events run as a cascade of their own.
    bool key(const KeyInput &input);

private:
    EventCascade &events_;
    std::vector<vrml::NodePtr> sensors_; // KeySensors and StringSensors
    std::unordered_map<const vrml::Node *, std::string> typed_; // StringSensor text so far
    int keysDown_ = 0;
};

} // namespace vistaro::runtime
