#include "runtime/detail/TimeSensorClock.h"

#include <gtest/gtest.h>

#include <limits>

using namespace vistaro::runtime;

namespace {

TEST(TimeSensorClock, OneShotRunsOneCycleAndEndsAtFractionOne)
{
    TimeSensorClock c;
    TimeSensorFields f{.enabled = true, .loop = false, .cycleInterval = 2, .startTime = 10, .stopTime = 0};
    EXPECT_FALSE(c.tick(f, 9).any()); // before start: silent
    auto e = c.tick(f, 10.5);
    EXPECT_EQ(e.isActive, true);
    EXPECT_EQ(e.cycleTime, 10.5);
    EXPECT_FLOAT_EQ(*e.fraction, 0.25f);
    EXPECT_EQ(e.time, 10.5);
    e = c.tick(f, 11.5);
    EXPECT_FALSE(e.isActive);
    EXPECT_FALSE(e.cycleTime);
    EXPECT_FLOAT_EQ(*e.fraction, 0.75f);
    e = c.tick(f, 12.3);
    EXPECT_EQ(e.isActive, false);
    EXPECT_FLOAT_EQ(*e.fraction, 1.f);
    EXPECT_FALSE(c.tick(f, 13).any()); // stays inactive
}

TEST(TimeSensorClock, LoopEmitsCycleTimeAtEachNewCycleAndFractionOneAtBoundaries)
{
    TimeSensorClock c;
    TimeSensorFields f{.enabled = true, .loop = true, .cycleInterval = 1, .startTime = 0, .stopTime = 0};
    auto e = c.tick(f, 100.25); // a loop started long ago is under way at load
    EXPECT_EQ(e.isActive, true);
    EXPECT_FLOAT_EQ(*e.fraction, 0.25f);
    e = c.tick(f, 100.75);
    EXPECT_FALSE(e.cycleTime);
    e = c.tick(f, 101.5);
    EXPECT_EQ(e.cycleTime, 101.5);
    EXPECT_FLOAT_EQ(*e.fraction, 0.5f);
    e = c.tick(f, 103.0); // exactly on a boundary reads 1, not 0
    EXPECT_FLOAT_EQ(*e.fraction, 1.f);
    // loop switched off: runs to the end of the current cycle, then stops.
    f.loop = false;
    e = c.tick(f, 103.5);
    EXPECT_FALSE(e.isActive);
    EXPECT_FLOAT_EQ(*e.fraction, 0.5f);
    e = c.tick(f, 104.2);
    EXPECT_EQ(e.isActive, false);
    EXPECT_FLOAT_EQ(*e.fraction, 1.f);
}

TEST(TimeSensorClock, StopTimeEndsRunWithTheFractionAtStopTime)
{
    TimeSensorClock c;
    TimeSensorFields f{.enabled = true, .loop = true, .cycleInterval = 4, .startTime = 0, .stopTime = 5};
    c.tick(f, 1);
    auto e = c.tick(f, 7);
    EXPECT_EQ(e.isActive, false);
    EXPECT_FLOAT_EQ(*e.fraction, 0.25f); // (5 - 0) / 4 -> 0.25
    EXPECT_EQ(e.time, 7);
    // stopTime <= startTime is ignored: a loop then runs on.
    TimeSensorClock d;
    TimeSensorFields g{.enabled = true, .loop = true, .cycleInterval = 1, .startTime = 10, .stopTime = 5};
    EXPECT_EQ(d.tick(g, 11).isActive, true);
    EXPECT_FALSE(d.tick(g, 50).isActive);
    EXPECT_TRUE(d.active());
    // Already past a later stopTime at start: never starts.
    TimeSensorClock s;
    TimeSensorFields h{.enabled = true, .loop = true, .cycleInterval = 1, .startTime = 1, .stopTime = 2};
    EXPECT_FALSE(s.tick(h, 3).any());
}

TEST(TimeSensorClock, EventInsThatTheStandardIgnoresWhileActive)
{
    TimeSensorClock c;
    TimeSensorFields f{.enabled = true, .loop = true, .cycleInterval = 1, .startTime = 0, .stopTime = 0};
    EXPECT_TRUE(c.acceptsStartTime());
    c.tick(f, 5);
    EXPECT_FALSE(c.acceptsStartTime());
    EXPECT_FALSE(c.acceptsCycleInterval());
    EXPECT_FALSE(c.acceptsStopTime(f, -1)); // not after startTime
    EXPECT_TRUE(c.acceptsStopTime(f, 6));
}

TEST(TimeSensorClock, PastOneShotDoesNotRunAtLoadButAFreshShortStartDoes)
{
    TimeSensorFields f{.enabled = true, .loop = false, .cycleInterval = 0.1, .startTime = 1, .stopTime = 0};
    TimeSensorClock atLoad;
    EXPECT_FALSE(atLoad.tick(f, 100).any());
    // set_startTime 100 arrived during the tick at 100; the next frame is late.
    f.startTime = 100;
    auto e = atLoad.tick(f, 100.5);
    EXPECT_EQ(e.isActive, true);
    EXPECT_FLOAT_EQ(*e.fraction, 1.f);
    e = atLoad.tick(f, 100.6);
    EXPECT_EQ(e.isActive, false);
}

TEST(TimeSensorClock, DisablingWhileActiveSendsFinalOutputsThenInactive)
{
    TimeSensorClock c;
    TimeSensorFields f{.enabled = true, .loop = true, .cycleInterval = 2, .startTime = 0, .stopTime = 0};
    c.tick(f, 1);
    f.enabled = false;
    auto e = c.disable(f, 1.5);
    EXPECT_EQ(e.isActive, false);
    EXPECT_FLOAT_EQ(*e.fraction, 0.75f);
    EXPECT_FALSE(c.tick(f, 2).any());
    // Re-enabled: starts again on the next tick.
    f.enabled = true;
    EXPECT_EQ(c.tick(f, 3).isActive, true);
    // Non-positive cycleInterval never runs.
    TimeSensorClock z;
    f.cycleInterval = 0;
    EXPECT_FALSE(z.tick(f, 3).any());
}


// nextChange() lets a viewer sleep while a world is still: nothing may happen before the
// time it names, and something does happen at it.
TEST(TimeSensorClock, NextChangeNamesTheFirstTickWithEvents)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        TimeSensorFields f;
        double expected; // after a first tick at t = 100
    };
    const Case cases[] = {
        {"start ahead", {.enabled = true, .loop = false, .cycleInterval = 2, .startTime = 130, .stopTime = 0}, 130},
        {"start ahead, stop before it", {.enabled = true, .loop = false, .cycleInterval = 2, .startTime = 130, .stopTime = 120}, 130},
        {"past one-shot at load", {.enabled = true, .loop = false, .cycleInterval = 2, .startTime = 10, .stopTime = 0}, inf},
        {"past loop, running", {.enabled = true, .loop = true, .cycleInterval = 2, .startTime = 10, .stopTime = 0}, 100},
        {"past loop, stopped", {.enabled = true, .loop = true, .cycleInterval = 2, .startTime = 10, .stopTime = 50}, inf},
        {"disabled", {.enabled = false, .loop = true, .cycleInterval = 2, .startTime = 130, .stopTime = 0}, inf},
        {"no cycle", {.enabled = true, .loop = true, .cycleInterval = 0, .startTime = 130, .stopTime = 0}, inf},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimeSensorClock clock;
        clock.tick(c.f, 100);
        const double wake = clock.nextChange(c.f, 100);
        EXPECT_EQ(wake, c.expected);
        if (wake > 100) {
            TimeSensorClock probe = clock;
            for (double t : {100.5, 110.0, 129.9})
                if (t < wake) {
                    EXPECT_FALSE(probe.tick(c.f, t).any()) << t;
                }
        }
        if (wake < inf) {
            TimeSensorClock probe = clock;
            EXPECT_TRUE(probe.tick(c.f, std::max(wake, 100.01)).any());
        }
    }
}

} // namespace
