#pragma once
// X3D key device sensors (ISO/IEC 19775-1 §21): KeySensor and StringSensor. Every enabled
// sensor hears every key; the viewer keeps the keys for navigation while none is enabled.
#include "EventCascade.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistaro::runtime {

// One key going down or up.
struct KeyInput {
    enum class Modifier : std::uint8_t { None, Shift, Control, Alt };
    bool press = true;
    std::string text;  // the character typed, UTF-8; empty for action and modifier keys
    int actionKey = 0; // F1-F12 1-12, HOME 13, END 14, PGUP 15, PGDN 16, UP 17, DOWN 18, LEFT 19, RIGHT 20
    Modifier modifier = Modifier::None; // the key itself is Shift, Control or Alt
    bool repeat = false; // a held key's repeated press (no release comes between)
};

class KeySensors {
public:
    explicit KeySensors(EventCascade &events) : events_(events) {}
    void add(const vrml::NodePtr &sensor);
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
