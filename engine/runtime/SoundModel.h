#pragma once
// The Sound node's spatial model (ISO/IEC 14772-1 §6.42): two ellipsoids with a focus at
// `location` and their major axis along `direction`; full intensity inside the inner
// one, falling linearly in dB to -20 dB at the outer one, silent beyond; a spatialized
// sound is panned between the listener's ears.
#include "Math.h"

#include <cstddef>
#include <vector>

namespace vistaro::vrml {
class Node;
}

namespace vistaro::runtime {

struct SoundFields {
    Vec3 location{0, 0, 0};
    Vec3 direction{0, 0, 1};
    float minFront = 1, minBack = 1, maxFront = 10, maxBack = 10;
    float intensity = 1;
    float priority = 0;
    bool spatialize = true;
    static SoundFields of(const vrml::Node &sound);
};

// Where the listener (the viewer's camera) is: world position, looking down its -Z.
struct Listener {
    Vec3 position;
    Quat orientation;
};

struct SoundMix {
    float level = 0;      // 0 at the inner ellipsoid and inside, 1 at the outer, > 1 beyond
    float gain = 0;       // amplitude factor, intensity included
    float pan = 0;        // -1 left .. 1 right
    float left = 0, right = 0; // per channel amplitude (equal-power panning of gain)
    bool audible() const { return gain > 0; }
};

// toWorld: the coordinate system the Sound is in (its location, direction and the
// ellipsoids are scaled and turned with it).
SoundMix mixSound(const SoundFields &s, const Mat4 &toWorld, const Listener &listener);

// Where p (in the sound's coordinates) lies between the ellipsoids, as mixSound's level.
float ellipsoidLevel(const SoundFields &s, Vec3 p);

// The sounds to play when only `voices` can: higher priority first, then the louder
// (§6.42). Returns indexes into mixes, audible ones only.
std::vector<std::size_t> chooseVoices(const std::vector<SoundMix> &mixes, const std::vector<float> &priorities,
                                      std::size_t voices);

} // namespace vistaro::runtime
