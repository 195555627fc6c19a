/*
 * Turns a Sound's fields and the listener's pose into left and right amplitudes, then ranks the
 * sounds that compete for voices. mixSound measures the level in the sound's own coordinates but
 * pans in world space, from the listener's orientation. Its mixes go to chooseVoices, where a
 * sound's place in the list is its identity. Nothing is kept between calls.
 */
#include "SoundModel.h"

#include "runtime/detail/SceneMath.h"

#include "Runtime.h"
#include "vrml/Node.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using vrml::Sound;

SoundFields SoundFields::of(const vrml::Node &n)
{
    return {toVec3(n.sfVec3f(Sound::location)), toVec3(n.sfVec3f(Sound::direction)), n.sfFloat(Sound::minFront),
            n.sfFloat(Sound::minBack),          n.sfFloat(Sound::maxFront),           n.sfFloat(Sound::maxBack),
            n.sfFloat(Sound::intensity),        n.sfFloat(Sound::priority),           n.sfBool(Sound::spatialize)};
}

namespace {
// > 1 outside the ellipsoid reaching `front` ahead of the focus and `back` behind it,
// <= 1 inside; u along the axis from the focus, v the distance from the axis.
double ellipsoidValue(double front, double back, double u, double v)
{
    // The floor keeps both divisors below above zero when a reach is zero or negative.
    front = std::max(front, 1e-6);
    back = std::max(back, 1e-6);
    // With front 10 and back 2, a is 6, centre 4 and b2 20, so on the axis u = 10 and u = -2 both
    // give exactly 1.
    const double a = (front + back) / 2, centre = (front - back) / 2, b2 = front * back;
    const double du = (u - centre) / a;
    return du * du + v * v / b2;
}
} // namespace

float ellipsoidLevel(const SoundFields &s, Vec3 p)
{
    Vec3 d = normalize(s.direction);
    // A zero direction has no axis to measure along, so +Z stands in.
    if (d == Vec3{}) d = {0, 0, 1};
    const Vec3 rel = p - s.location;
    const double u = dot(rel, d), v = length(rel - d * float(u));
    auto at = [&](double t) {
        return ellipsoidValue(s.minFront + t * (s.maxFront - s.minFront), s.minBack + t * (s.maxBack - s.minBack), u, v);
    };
    if (at(0) <= 1) return 0;
    // 2 only marks "beyond"; mixSound tests for > 1 and mutes the sound.
    if (at(1) > 1) return 2;
    // The ellipsoids between the two grow with t: find the one through p.
    double lo = 0, hi = 1;
    // lo stays outside and hi inside while forty halvings narrow the gap past float precision.
    for (int i = 0; i < 40; ++i) {
        const double mid = (lo + hi) / 2;
        (at(mid) > 1 ? lo : hi) = mid;
    }
    return float(hi);
}

SoundMix mixSound(const SoundFields &s, const Mat4 &toWorld, const Listener &listener)
{
    SoundMix m;
    m.level = ellipsoidLevel(s, toWorld.inverse().point(listener.position));
    const float intensity = std::clamp(s.intensity, 0.f, 1.f);
    // Level 0.5 gives a factor of about 0.316 and level 1 gives 0.1; past that the gain drops
    // straight to 0.
    m.gain = m.level > 1 ? 0.f : intensity * std::pow(10.f, -m.level); // -20 dB * level
    if (s.spatialize) {
        const Vec3 toSound = listener.orientation.conjugate().rotate(toWorld.point(s.location) - listener.position);
        const float dist = length(toSound);
        // At the listener's own position there is no direction, so pan stays centred.
        if (dist > 1e-6f) m.pan = std::clamp(toSound.x / dist, -1.f, 1.f);
    }
    // Maps pan -1..1 to 0..pi/2; the squares of cosine and sine sum to 1, so power holds while
    // panning.
    const float angle = (m.pan + 1) * float(M_PI) / 4;
    m.left = m.gain * std::cos(angle);
    m.right = m.gain * std::sin(angle);
    return m;
}

std::vector<std::size_t> chooseVoices(const std::vector<SoundMix> &mixes, const std::vector<float> &priorities,
                                      std::size_t voices)
{
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < mixes.size(); ++i)
        if (mixes[i].audible()) order.push_back(i);
    // Sounds past the end of a shorter priorities list count as priority 0.
    auto priority = [&](std::size_t i) { return i < priorities.size() ? priorities[i] : 0.f; };
    // Equal sounds keep their index order, so the choice doesn't flicker between frames.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (priority(a) != priority(b)) return priority(a) > priority(b);
        return mixes[a].gain > mixes[b].gain;
    });
    if (order.size() > voices) order.resize(voices);
    return order;
}

} // namespace vistaro::runtime
