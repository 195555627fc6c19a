// KeySensor and StringSensor: which keys become which events, and when the viewer keeps
// the keys for itself.
#include "World.h"

#include <gtest/gtest.h>

using namespace vistaro;
using namespace vistaro::runtime;
using namespace vistaro::runtime::test;

namespace {

// Runs a world given as text and logs the events its observer sees. The observer holds a pointer
// to this object, so an instance must stay where it was built for as long as the runtime can send
// events.
struct X3dWorld {
    std::shared_ptr<vrml::Scene> scene;
    std::unique_ptr<Runtime> rt;
    std::vector<std::string> events; // "DEF.field=value" in the order sent

    explicit X3dWorld(const std::string &body)
    {
        // The header is put in front here, so a test passes only the nodes and routes of its
        // world.
        scene = vrml::readString("#X3D V3.3 utf8\nPROFILE Immersive\n" + body, "/tmp/test.x3dv");
        // ADD_FAILURE does not stop the constructor: a world with a parse problem still runs, but
        // the test fails with the diagnostic's text.
        for (const auto &d : scene->diagnostics) ADD_FAILURE() << d.toString();
        rt = std::make_unique<Runtime>(scene);
        rt->setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &v, double) {
            std::string value;
            // A value of a type not tested for here leaves the text empty, so its event is logged
            // as "DEF.field=".
            if (auto *b = std::get_if<bool>(&v)) value = *b ? "T" : "F";
            else if (auto *s = std::get_if<std::string>(&v)) value = "'" + *s + "'";
            else if (auto *i = std::get_if<std::int32_t>(&v)) value = std::to_string(*i);
            else if (auto *t = vrml::getIf<vrml::FieldType::SFTime>(v)) value = std::to_string(*t);
            else if (auto *x = std::get_if<float>(&v)) value = std::to_string(*x);
            events.push_back(n.name() + "." + n.type().field(f).name + "=" + value);
        });
        // The first frame runs at time 100, before a test sends its first key. Its events stay in
        // the log until take(), which is why tests call that once before they start.
        rt->advance(100);
    }
    // Joins the log with single spaces and empties it, so each call returns only what was sent
    // since the one before. No events give an empty string.
    std::string take()
    {
        std::string all;
        for (const auto &e : events) all += (all.empty() ? "" : " ") + e;
        events.clear();
        return all;
    }
};

KeyInput chr(const char *text, bool press = true) { return {press, text}; }
// The text stays empty and the code is set, which makes this an action key rather than a
// character.
KeyInput action(int code, bool press = true) { return {press, {}, code}; }
KeyInput modifier(KeyInput::Modifier m, bool press = true) { return {press, {}, 0, m}; }

} // namespace

TEST(KeySensor, KeysBecomeEvents)
{
    using M = KeyInput::Modifier;
    struct Case {
        const char *name;
        std::vector<KeyInput> keys;
        std::string events;
    };
    // isActive spans the time during which some key is down, modifiers included: TRUE comes ahead
    // of the first press event, FALSE after the last release event. In "modifiers" releasing A
    // leaves Shift down, so FALSE waits for Shift. In "control and alt" Control is never released,
    // so there is no FALSE at all.
    const std::vector<Case> cases = {
        {"a character", {chr("a"), chr("a", false)}, "K.isActive=T K.keyPress='a' K.keyRelease='a' K.isActive=F"},
        {"UTF-8 character", {chr("é")}, "K.isActive=T K.keyPress='é'"},
        {"action keys", {action(13), action(13, false), action(20)},
         "K.isActive=T K.actionKeyPress=13 K.actionKeyRelease=13 K.isActive=F K.isActive=T K.actionKeyPress=20"},
        {"modifiers", {modifier(M::Shift), chr("A"), chr("A", false), modifier(M::Shift, false)},
         "K.isActive=T K.shiftKey=T K.keyPress='A' K.keyRelease='A' K.shiftKey=F K.isActive=F"},
        {"control and alt", {modifier(M::Control), modifier(M::Alt), modifier(M::Alt, false)},
         "K.isActive=T K.controlKey=T K.altKey=T K.altKey=F"},
        {"a held key repeats its press only", {chr("x"), {true, "x", 0, M::None, true}, chr("x", false)},
         "K.isActive=T K.keyPress='x' K.keyPress='x' K.keyRelease='x' K.isActive=F"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own world, since some end with a key still down and that state would
        // change the next case's isActive events.
        X3dWorld w("DEF K KeySensor {}\n");
        w.take();
        // key() returns whether the world took the key, and here each one must be taken, releases
        // and repeats included.
        for (const KeyInput &k : c.keys) EXPECT_TRUE(w.rt->key(k));
        EXPECT_EQ(w.take(), c.events);
    }
}

TEST(KeySensor, DisabledSensorsLeaveTheKeysToTheViewer)
{
    X3dWorld w("DEF K KeySensor { enabled FALSE }\nDEF S StringSensor { enabled FALSE }\n");
    EXPECT_FALSE(w.rt->wantsKeys());
    EXPECT_FALSE(w.rt->key(chr("a")));
    EXPECT_FALSE(w.rt->key(chr("a", false)));
    EXPECT_EQ(w.take(), "");
    // Enabled by an event: the keys go to the world from then on.
    w.rt->sendEvent(w.scene->findDef("K"), "set_enabled", true);
    EXPECT_TRUE(w.rt->wantsKeys());
    // Drops whatever set_enabled itself caused, so the check below sees only the events of the
    // key. S is still disabled and adds none.
    w.take();
    EXPECT_TRUE(w.rt->key(chr("b")));
    EXPECT_EQ(w.take(), "K.isActive=T K.keyPress='b'");
    // A world without key sensors never takes keys.
    X3dWorld none("Group {}\n");
    EXPECT_FALSE(none.rt->wantsKeys());
    EXPECT_FALSE(none.rt->key(action(17)));
}

TEST(StringSensor, TypingDeletingAndEnter)
{
    struct Case {
        const char *name;
        const char *sensor;
        std::vector<const char *> typed;
        std::string events;
    };
    // enteredText carries the whole string so far, not just the new character, and Enter sends
    // that string as finalText before isActive goes FALSE. Backspace removes a whole character:
    // "aé" becomes "a", although é takes two bytes in UTF-8. A refused Backspace sends no event.
    const std::vector<Case> cases = {
        {"typed then Enter", "", {"h", "i", "\r"},
         "S.isActive=T S.enteredText='h' S.enteredText='hi' S.finalText='hi' S.isActive=F"},
        {"Backspace takes the last character back", "", {"a", "é", "\b", "\r"},
         "S.isActive=T S.enteredText='a' S.enteredText='aé' S.enteredText='a' S.finalText='a' S.isActive=F"},
        {"no deletion when not allowed", "deletionAllowed FALSE", {"a", "\b", "\r"},
         "S.isActive=T S.enteredText='a' S.finalText='a' S.isActive=F"},
        {"Enter or Backspace before typing does nothing", "", {"\r", "\b"}, ""},
        {"the string starts afresh after Enter", "", {"a", "\r", "b"},
         "S.isActive=T S.enteredText='a' S.finalText='a' S.isActive=F S.isActive=T S.enteredText='b'"},
        {"control characters are no text", "", {"\x1b", "\t"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        X3dWorld w(std::string("DEF S StringSensor { ") + c.sensor + " }\n");
        w.take();
        for (const char *t : c.typed) {
            w.rt->key(chr(t));
            w.rt->key(chr(t, false)); // releases change nothing
        }
        EXPECT_EQ(w.take(), c.events);
    }
}

TEST(KeySensor, EventsReachRoutes)
{
    X3dWorld w("DEF K KeySensor {}\nDEF S StringSensor {}\nDEF T Transform {}\nDEF I Inline { load FALSE }\n"
               "ROUTE K.isActive TO I.load\n");
    // No advance() follows, so the routed value has to arrive within the key() call itself.
    w.rt->key(chr("z"));
    EXPECT_TRUE(w.scene->findDef("I")->sfBool(vrml::Inline::load));
}
