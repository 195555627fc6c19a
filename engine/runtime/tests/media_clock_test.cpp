// AudioClip / MovieTexture time behaviour: the clock alone as a table, then in a world
// where the player reports the media's length late.
#include "World.h"
#include "runtime/detail/MediaClock.h"

#include <limits>

using namespace vistaro;
using namespace vistaro::runtime;
using vistaro::runtime::test::World;

namespace {

// Checks that media playback is a pure function of fields and time plus a little state. MediaClock
// is first driven directly: tick() reports a change of isActive, position() gives the place in the
// media, and nextChange() says when the world must wake again. The last test goes through a
// Runtime instead, where setMediaDuration() supplies the length, advance() moves time, and Log
// collects the events in the order they are sent. Times are absolute, so the steps of a test must
// run in rising order.
const double inf = std::numeric_limits<double>::infinity();

TEST(MediaClock, RunsLikeATimeSensorWhoseCycleIsTheMediaLengthAtItsRate)
{
    struct Step {
        double t;
        int active;      // -1: no isActive event, 0/1: event FALSE/TRUE
        double position; // seconds into the media after the tick
    };
    struct Case {
        const char *name;
        MediaFields f;
        std::vector<Step> steps;
    };
    // The run lasts duration / |rate|, so 2 s at rate 0.5 from 10 ends at 14, and the tick at
    // exactly 14 already reports FALSE. A loop takes the remainder: at 13.25 the elapsed 3.25 s
    // wrap to 1.25. After a stop the position is that of stopTime, not of the tick: stopped at 13
    // and ticked at 13.2, it is 3 mod 2 = 1. A run that was over before the first tick sends no
    // events and stays at 0, not at the end.
    const Case cases[] = {
        {"one shot: 2 s clip from 10", {.loop = false, .rate = 1, .startTime = 10, .stopTime = 0, .duration = 2},
         {{9, -1, 0}, {10.5, 1, 0.5}, {11.5, -1, 1.5}, {12.1, 0, 2}, {13, -1, 2}}},
        {"pitch 2 halves the run", {.loop = false, .rate = 2, .startTime = 10, .stopTime = 0, .duration = 2},
         {{10.5, 1, 1}, {11.01, 0, 2}}},
        {"speed 0.5 doubles it", {.loop = false, .rate = 0.5, .startTime = 10, .stopTime = 0, .duration = 2},
         {{11, 1, 0.5}, {13.5, -1, 1.75}, {14, 0, 2}}},
        {"negative speed plays from the end", {.loop = false, .rate = -1, .startTime = 10, .stopTime = 0, .duration = 4},
         {{9, -1, 4}, {11, 1, 3}, {13.5, -1, 0.5}, {14.5, 0, 0}}},
        {"speed 0 shows the first frame while active", {.loop = false, .rate = 0, .startTime = 10, .stopTime = 0, .duration = 4},
         {{11, 1, 0}, {500, -1, 0}}},
        {"loop wraps", {.loop = true, .rate = 1, .startTime = 10, .stopTime = 0, .duration = 2},
         {{10.5, 1, 0.5}, {13.25, -1, 1.25}, {101, -1, 1}}},
        {"stopTime ends a loop and the frame stays", {.loop = true, .rate = 1, .startTime = 10, .stopTime = 13, .duration = 2},
         {{10.5, 1, 0.5}, {12.5, -1, 0.5}, {13.2, 0, 1}, {14, -1, 1}}},
        {"stop before start is ignored", {.loop = true, .rate = 1, .startTime = 10, .stopTime = 5, .duration = 2},
         {{11, 1, 1}, {50.5, -1, 0.5}}},
        {"past one shot at load does not play", {.loop = false, .rate = 1, .startTime = 0, .stopTime = 0, .duration = 2},
         {{100, -1, 0}, {101, -1, 0}}},
        {"unknown length never starts", {.loop = true, .rate = 1, .startTime = 10, .stopTime = 0, .duration = -1},
         {{11, -1, 0}, {20, -1, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The clock remembers between ticks whether it is active, so each case needs a fresh one
        // and its steps depend on the ones before.
        MediaClock clock;
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.t);
            const std::optional<bool> ev = clock.tick(c.f, s.t);
            // An empty optional means no event was due, which is different from an event with the
            // value FALSE; -1 keeps the two apart.
            EXPECT_EQ(ev ? int(*ev) : -1, s.active);
            EXPECT_NEAR(clock.position(c.f), s.position, 1e-6);
        }
    }
}

TEST(MediaClock, SoundsWakeTheWorldOnlyAtTheirEndMoviesEveryFrame)
{
    MediaFields f{.loop = false, .rate = 2, .startTime = 10, .stopTime = 0, .duration = 4};
    MediaClock c;
    EXPECT_EQ(c.nextChange(f, 5, false), 10); // pending start
    c.tick(f, 10.5);
    // 10 + 4 / 2 = 12. The answer is an absolute time, not a delay.
    EXPECT_EQ(c.nextChange(f, 10.5, false), 12); // a 4 s clip at pitch 2
    // With true as the last argument an active clock asks for the current time back, so the world
    // is redrawn without waiting.
    EXPECT_EQ(c.nextChange(f, 10.5, true), 10.5);
    f.stopTime = 11;
    // A stopTime later than startTime counts, and 11 comes before the natural end at 12.
    EXPECT_EQ(c.nextChange(f, 10.5, false), 11);
    f.loop = true;
    f.stopTime = 0;
    EXPECT_EQ(c.nextChange(f, 10.5, false), inf); // loops until told otherwise
    // Ignored while active: a new start, a new rate, a stop not after the start.
    EXPECT_FALSE(c.acceptsStartTime());
    EXPECT_FALSE(c.acceptsRate());
    EXPECT_FALSE(c.acceptsStopTime(f, 9));
    EXPECT_TRUE(c.acceptsStopTime(f, 11));
    MediaFields unknown{.loop = true, .rate = 1, .startTime = 10, .stopTime = 0, .duration = -1};
    // An unknown length wins over the wish for frames: a clock that cannot start has nothing to
    // wake for.
    EXPECT_EQ(MediaClock().nextChange(unknown, 5, true), inf);
}

// Records isActive and duration_changed from whichever node sends them, without saying which, so
// the test has to tell the clip's events from the movie's by their order. Values that are neither
// bool nor SFTime are stored as an empty string. The observer holds this, so a Log must not move
// or go away while the runtime can still send events.
struct Log {
    std::vector<std::pair<std::string, std::string>> events; // field, value
    void attach(Runtime &rt)
    {
        rt.setEventObserver([this](const vrml::Node &n, vrml::FieldIndex f, const vrml::FieldValue &v, double) {
            std::string s;
            if (auto *b = std::get_if<bool>(&v)) s = *b ? "TRUE" : "FALSE";
            else if (auto *d = vrml::getIf<vrml::FieldType::SFTime>(v)) s = std::to_string(*d);
            const std::string name = n.type().field(f).name;
            if (name == "isActive" || name == "duration_changed") events.emplace_back(name, s);
        });
    }
};

TEST(MediaClock, ClipInAWorldStartsOnceItsLengthIsKnownAndIgnoresEventsWhileActive)
{
    World w(R"(
        DEF T TouchSensor {}
        Transform { translation 5 0 0 children DEF S Sound { source DEF A AudioClip { url "a.wav" pitch 2 } } }
        DEF M MovieTexture { url "m.mpg" loop TRUE }
        ROUTE T.touchTime TO A.startTime
    )");
    Log log;
    log.attach(*w.rt);
    w.rt->advance(100);
    EXPECT_EQ(w.rt->nextWakeTime(), inf); // nothing pending, lengths unknown
    ASSERT_TRUE(w.rt->sendEvent(w.def("A"), "set_startTime", vrml::timeValue(100.0)));
    w.rt->advance(100.1); // still decoding: nothing happens
    EXPECT_TRUE(log.events.empty());
    // The event is sent from within this call; no advance() is needed before the log is checked.
    w.rt->setMediaDuration(*w.def("A"), 3);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], (std::pair<std::string, std::string>{"duration_changed", std::to_string(3.0)}));
    // The start asked for at 100 still counts from 100, not from the arrival of the length, so
    // 100.2 lies inside the run from 100 to 101.5.
    w.rt->advance(100.2); // a fresh start still runs once the length is in
    ASSERT_EQ(log.events.size(), 2u);
    EXPECT_EQ(log.events[1].second, "TRUE");
    EXPECT_EQ(w.rt->nextWakeTime(), 101.5); // 3 s at pitch 2
    // Ignored while active: a restart and a new pitch.
    w.rt->sendEvent(w.def("A"), "set_startTime", vrml::timeValue(101.0));
    w.rt->sendEvent(w.def("A"), "set_pitch", 1.f);
    EXPECT_EQ(w.def("A")->sfTime(vrml::AudioClip::startTime), 100.0);
    EXPECT_EQ(w.def("A")->sfFloat(vrml::AudioClip::pitch), 2.f);
    auto media = w.rt->media();
    ASSERT_EQ(media.size(), 2u);
    // The order of media() is not relied on, so the clip is picked by its node.
    const auto &clip = media[0].node == w.def("A") ? media[0] : media[1];
    EXPECT_TRUE(clip.active);
    // 0.2 s after the start at pitch 2 is 0.4 s into the clip.
    EXPECT_NEAR(clip.position, 0.4, 1e-6);
    w.rt->advance(101.6);
    EXPECT_EQ(log.events.back(), (std::pair<std::string, std::string>{"isActive", "FALSE"}));
    // A looping movie from startTime 0 runs as soon as its length is known, needing frames.
    w.rt->setMediaDuration(*w.def("M"), 2);
    // With startTime and stopTime both at 0 the stop is not after the start, so it does not end
    // the loop.
    w.rt->advance(101.7);
    EXPECT_EQ(log.events.back(), (std::pair<std::string, std::string>{"isActive", "TRUE"}));
    EXPECT_EQ(w.rt->nextWakeTime(), 101.7);
    // The Sound is found with its coordinate system.
    ASSERT_EQ(w.rt->sounds().size(), 1u);
    EXPECT_EQ(w.rt->sounds()[0].sound, w.def("S"));
    EXPECT_EQ(w.rt->sounds()[0].toWorld.translationPart(), (Vec3{5, 0, 0}));
}

} // namespace
