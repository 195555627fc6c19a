// The Sound node's ellipsoids and panning against listener positions and orientations.
#include "runtime/SoundModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vistaro::runtime;

namespace {

TEST(SoundModel, GainAndPanFromTheListenersPlace)
{
    const float halfPi = float(M_PI) / 2;
    const float db10 = std::pow(10.f, -0.5f); // -10 dB as amplitude
    struct Case {
        const char *name;
        SoundFields s;
        Mat4 toWorld;
        Listener at;
        float gain, pan;
    };
    // Default ellipsoids: 1 m ahead and behind inside, 10 m outside; direction +Z.
    const SoundFields plain;
    SoundFields ahead; // a sound that carries forward: 2/20 m ahead, 1/2 m behind
    ahead.minFront = 2;
    ahead.maxFront = 20;
    ahead.minBack = 1;
    ahead.maxBack = 2;
    SoundFields flat = plain;
    flat.spatialize = false;
    SoundFields quiet = plain;
    quiet.intensity = 0.5f;
    const Quat turnLeft = Quat::fromAxisAngle({0, 1, 0}, halfPi);  // looking down -X
    const Quat turnRight = Quat::fromAxisAngle({0, 1, 0}, -halfPi); // looking down +X
    const Case cases[] = {
        {"at the source", plain, {}, {{0, 0, 0}, {}}, 1, 0},
        {"inside the inner, sound to the right", plain, {}, {{-0.5f, 0, 0}, {}}, 1, 1},
        {"on the inner ellipsoid", plain, {}, {{0, 0, 1}, {}}, 1, 0},
        {"halfway between: -10 dB", plain, {}, {{0, 0, 5.5f}, {}}, db10, 0},
        {"on the outer: -20 dB", plain, {}, {{0, 0, 10}, {}}, 0.1f, 0},
        {"beyond the outer: silent", plain, {}, {{0, 0, 10.5f}, {}}, 0, 0},
        {"sideways from the axis the same way", plain, {}, {{5.5f, 0, 0}, {}}, db10, -1},
        {"in front of a forward sound", ahead, {}, {{0, 0, 11}, {}}, db10, 0},
        {"as far behind it: silent", ahead, {}, {{0, 0, -11}, {}}, 0, 0},
        {"behind it, between", ahead, {}, {{0, 0, -1.5f}, {}}, db10, 0},
        {"listener turned left: sound on the right", plain, {}, {{0, 0, 5.5f}, turnLeft}, db10, 1},
        {"listener turned right: on the left", plain, {}, {{0, 0, 5.5f}, turnRight}, db10, -1},
        {"sound behind the listener: centred", plain, {}, {{0, 0, -5.5f}, {}}, db10, 0},
        {"not spatialized: centred", flat, {}, {{-3.25f, 0, 0}, {}}, std::pow(10.f, -0.25f), 0},
        {"intensity scales", quiet, {}, {{0, 0, 0.5f}, {}}, 0.5f, 0},
        {"scaled coordinate system scales the ellipsoids", plain, Mat4::scale({2, 2, 2}), {{0, 0, 11}, {}}, db10, 0},
        {"moved coordinate system moves the source", plain, Mat4::translation({10, 0, 0}), {{10, 0, 5.5f}, {}}, db10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const SoundMix m = mixSound(c.s, c.toWorld, c.at);
        EXPECT_NEAR(m.gain, c.gain, 1e-4);
        EXPECT_NEAR(m.pan, c.pan, 1e-4);
        // Equal-power panning keeps the total power at the gain's.
        EXPECT_NEAR(m.left * m.left + m.right * m.right, m.gain * m.gain, 1e-4);
        if (c.pan > 0) {
            EXPECT_GT(m.right, m.left);
        } else if (c.pan < 0) {
            EXPECT_GT(m.left, m.right);
        }
    }
}

TEST(SoundModel, FewVoicesGoToHighPriorityThenLoudSounds)
{
    std::vector<SoundMix> mixes(4);
    mixes[0].gain = 0.2f;
    mixes[1].gain = 0.9f;
    mixes[2].gain = 0.5f;
    mixes[3].gain = 0; // out of range: never chosen
    const std::vector<float> priorities{1, 0, 0, 1};
    EXPECT_EQ(chooseVoices(mixes, priorities, 2), (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(chooseVoices(mixes, priorities, 8), (std::vector<std::size_t>{0, 1, 2}));
}

} // namespace
