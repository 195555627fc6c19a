/*
 * Turns a key press or release into events of the enabled sensors, sent as one cascade between
 * events_.begin() and events_.run(). key() first updates the shared count of held keys, from which
 * KeySensors get isActive; StringSensors ignore releases and build their text in typed_, one
 * buffer per node. Nodes join through add() and leave through forget(), which drops both the
 * sensor and its buffer.
 */
#include "runtime/detail/Keys.h"

#include <algorithm>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
bool enabled(const Node &n) { return n.sfBool(n.is(NodeKind::KeySensor) ? FieldIndex(KeySensor::enabled) : FieldIndex(StringSensor::enabled)); }

// Drops the last UTF-8 character.
void dropLast(std::string &s)
{
    // Pops bytes until one is not of the form 10xxxxxx. With the bytes C3 A9 at the end, A9 goes
    // and the loop goes on, then C3 goes and ends it.
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) return; // not a continuation byte: the character's start
    }
}
} // namespace

void KeySensors::add(const NodePtr &sensor) { sensors_.push_back(sensor); }

void KeySensors::forget(const NodeSet &gone)
{
    std::erase_if(sensors_, [&](const NodePtr &s) { return gone.count(s.get()) > 0; });
    // The map is keyed by raw pointer: an entry left behind could hand its text to a later node at
    // the same address.
    std::erase_if(typed_, [&](const auto &t) { return gone.count(t.first) > 0; });
}

bool KeySensors::wantsKeys() const
{
    for (const NodePtr &s : sensors_)
        if (enabled(*s)) return true;
    return false;
}

bool KeySensors::key(const KeyInput &in)
{
    bool taken = false;
    // Read before the count changes. Press A, press B, release A, release B gives counts 1, 2, 1,
    // 0: isActive turns TRUE with A's press and FALSE with B's release, not in between.
    const bool wasDown = keysDown_ > 0;
    // Auto-repeat is not another key down, and a release whose press was not counted stops at 0.
    if (!in.repeat) keysDown_ = in.press ? keysDown_ + 1 : std::max(0, keysDown_ - 1);
    events_.begin();
    for (const NodePtr &np : sensors_) {
        Node &s = *np;
        if (!enabled(s)) continue;
        taken = true;
        if (s.is(NodeKind::KeySensor)) {
            if (in.press && !wasDown) events_.sendOut(s, KeySensor::isActive, true);
            if (in.actionKey) events_.sendOut(s, in.press ? KeySensor::actionKeyPress : KeySensor::actionKeyRelease, in.actionKey);
            else if (!in.text.empty()) events_.sendOut(s, in.press ? KeySensor::keyPress : KeySensor::keyRelease, in.text);
            switch (in.modifier) {
            case KeyInput::Modifier::Shift: events_.sendOut(s, KeySensor::shiftKey, in.press); break;
            case KeyInput::Modifier::Control: events_.sendOut(s, KeySensor::controlKey, in.press); break;
            case KeyInput::Modifier::Alt: events_.sendOut(s, KeySensor::altKey, in.press); break;
            case KeyInput::Modifier::None: break;
            }
            if (!in.press && keysDown_ == 0 && wasDown) events_.sendOut(s, KeySensor::isActive, false);
            continue;
        }
        // StringSensor: characters build the string, Enter ends it, Backspace takes back.
        if (!in.press || in.text.empty()) continue;
        std::string &text = typed_[&s];
        const bool active = s.sfBool(StringSensor::isActive);
        if (in.text == "\r" || in.text == "\n") {
            // Enter before any character ends nothing, so no empty finalText goes out.
            if (!active) continue;
            events_.sendOut(s, StringSensor::finalText, text);
            events_.sendOut(s, StringSensor::isActive, false);
            text.clear();
            continue;
        }
        if (in.text == "\b" || in.text == "\x7f") {
            if (!active || !s.sfBool(StringSensor::deletionAllowed) || text.empty()) continue;
            dropLast(text);
            // Taking back the last character sends an empty enteredText but leaves the sensor
            // active; Enter can still end the string.
            events_.sendOut(s, StringSensor::enteredText, text);
            continue;
        }
        if (static_cast<unsigned char>(in.text.front()) < 0x20) continue; // Escape, Tab, ...: no character
        if (!active) events_.sendOut(s, StringSensor::isActive, true);
        text += in.text;
        events_.sendOut(s, StringSensor::enteredText, text);
    }
    events_.run();
    return taken;
}

} // namespace vistaro::runtime
