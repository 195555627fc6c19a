// X3D key device sensors (ISO/IEC 19775-1 §21): KeySensor and StringSensor. Every enabled
// sensor hears every key; the viewer keeps the keys for navigation while none is enabled.
#include "Runtime.h"

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
// The two node types have separate enabled fields, so the type must be checked before the field is
// read.
bool enabled(const Node &n) { return n.sfBool(n.is(NodeKind::KeySensor) ? FieldIndex(KeySensor::enabled) : FieldIndex(StringSensor::enabled)); }

// Drops the last UTF-8 character.
void dropLast(std::string &s)
{
    // For "a" followed by the two bytes C3 A9, A9 is a continuation byte and is removed, then C3
    // is removed and ends the loop, leaving "a".
    while (!s.empty()) {
        const unsigned char c = static_cast<unsigned char>(s.back());
        s.pop_back();
        if ((c & 0xC0) != 0x80) return; // not a continuation byte: the character's start
    }
}
} // namespace

bool Runtime::wantsKeys() const
{
    for (const NodePtr &s : keySensors_)
        if (enabled(*s)) return true;
    return false;
}

bool Runtime::key(const KeyInput &in)
{
    if (!started_) start(now_);
    bool taken = false;
    // Taken before the count changes, so the first press and the last release can be told from
    // those in between. Pressing A and B and releasing both counts 1, 2, 1, 0, and isActive
    // changes only at the two ends.
    const bool wasDown = keysDown_ > 0;
    // Repeats are not counted because no release follows each of them. The lower bound absorbs a
    // release whose press was never seen.
    if (!in.repeat) keysDown_ = in.press ? keysDown_ + 1 : std::max(0, keysDown_ - 1);
    beginCascade();
    for (const NodePtr &np : keySensors_) {
        Node &s = *np;
        if (!enabled(s)) continue;
        // An enabled sensor takes the key even if it sends nothing for it.
        taken = true;
        if (s.is(NodeKind::KeySensor)) {
            if (in.press && !wasDown) sendOut(s, KeySensor::isActive, true);
            if (in.actionKey) sendOut(s, in.press ? KeySensor::actionKeyPress : KeySensor::actionKeyRelease, in.actionKey);
            else if (!in.text.empty()) sendOut(s, in.press ? KeySensor::keyPress : KeySensor::keyRelease, in.text);
            switch (in.modifier) {
            case KeyInput::Modifier::Shift: sendOut(s, KeySensor::shiftKey, in.press); break;
            case KeyInput::Modifier::Control: sendOut(s, KeySensor::controlKey, in.press); break;
            case KeyInput::Modifier::Alt: sendOut(s, KeySensor::altKey, in.press); break;
            case KeyInput::Modifier::None: break;
            }
            if (!in.press && keysDown_ == 0 && wasDown) sendOut(s, KeySensor::isActive, false);
            continue;
        }
        // StringSensor: characters build the string, Enter ends it, Backspace takes back.
        if (!in.press || in.text.empty()) continue;
        // Each StringSensor has its own text, kept between calls.
        std::string &text = typed_[&s];
        const bool active = s.sfBool(StringSensor::isActive);
        if (in.text == "\r" || in.text == "\n") {
            // Enter before any character is ignored, so no empty final text is sent.
            if (!active) continue;
            sendOut(s, StringSensor::finalText, text);
            sendOut(s, StringSensor::isActive, false);
            text.clear();
            continue;
        }
        if (in.text == "\b" || in.text == "\x7f") {
            if (!active || !s.sfBool(StringSensor::deletionAllowed) || text.empty()) continue;
            dropLast(text);
            sendOut(s, StringSensor::enteredText, text);
            continue;
        }
        // The cast matters where char is signed: a lead byte such as C3 would be negative and be
        // dropped as a control character.
        if (static_cast<unsigned char>(in.text.front()) < 0x20) continue; // Escape, Tab, ...: no character
        if (!active) sendOut(s, StringSensor::isActive, true);
        text += in.text;
        sendOut(s, StringSensor::enteredText, text);
    }
    // Runs once, after all sensors have had the key, so their events share one cascade.
    runCascade();
    return taken;
}

} // namespace vistaro::runtime
