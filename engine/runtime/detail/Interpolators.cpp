/*
 * Computes interpolator outputs from keys, key values and a fraction. Each function first finds
 * the pair of keys around the fraction and the blend factor between them, then mixes the two
 * values in its own way: linearly, through HSV, or along an arc. Fractions outside the keys give
 * the first or last value, and an empty result means there is nothing to send. Nothing is kept
 * between calls.
 */
#include "runtime/detail/Interpolators.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

// Keys have to be in ascending order for the binary search; repeats are allowed. With keys 0, 0.5,
// 1 a fraction of 0.75 gives lo 1, hi 2 and t = 0.25 / 0.5 = 0.5.
std::optional<KeySegment> findKeySegment(std::span<const float> keys, float fraction)
{
    if (keys.empty() || std::isnan(fraction)) return std::nullopt;
    const std::size_t last = keys.size() - 1;
    if (fraction < keys.front()) return KeySegment{0, 0, 0};
    // With both ends handled, the search below is sure to find a key past the first, so hi is a
    // valid index and hi - 1 does not underflow.
    if (fraction >= keys[last]) return KeySegment{last, last, 0};
    // First key strictly greater: its predecessor is the last of any repeated keys.
    auto it = std::upper_bound(keys.begin(), keys.end(), fraction);
    // With keys 0, 0.5, 0.5, 1 a fraction of 0.5 gives hi 3 and lo 2, so a jump shows its later
    // value at once.
    std::size_t hi = std::size_t(it - keys.begin());
    std::size_t lo = hi - 1;
    float span = keys[hi] - keys[lo];
    float t = span > 0 ? (fraction - keys[lo]) / span : 0.f;
    return KeySegment{lo, hi, std::clamp(t, 0.f, 1.f)};
}

namespace {

std::optional<KeySegment> segmentFor(std::span<const float> key, std::size_t valueCount, float fraction)
{
    // Cuts the keys to the number of values, so lo and hi can index both arrays.
    return findKeySegment(key.first(std::min(key.size(), valueCount)), fraction);
}

} // namespace

std::optional<float> interpolateScalar(std::span<const float> key, std::span<const float> keyValue, float fraction)
{
    auto s = segmentFor(key, keyValue.size(), fraction);
    if (!s) return std::nullopt;
    return keyValue[s->lo] + (keyValue[s->hi] - keyValue[s->lo]) * s->t;
}

std::optional<Vec3> interpolatePosition(std::span<const float> key, std::span<const Vec3> keyValue, float fraction)
{
    auto s = segmentFor(key, keyValue.size(), fraction);
    if (!s) return std::nullopt;
    return lerp(keyValue[s->lo], keyValue[s->hi], s->t);
}

namespace {

// Hue in degrees [0, 360), saturation and value in [0, 1].
Vec3 rgbToHsv(Vec3 c)
{
    const float mx = std::max({c.x, c.y, c.z});
    const float mn = std::min({c.x, c.y, c.z});
    const float d = mx - mn;
    float h = 0;
    if (d > 0) {
        // Magenta (1, 0, 1) gives (0 - 1) / 1 = -1, so -60 degrees, which the wrap below turns
        // into 300.
        if (mx == c.x) h = 60 * std::fmod((c.y - c.z) / d, 6.f);
        else if (mx == c.y) h = 60 * ((c.z - c.x) / d + 2);
        else h = 60 * ((c.x - c.y) / d + 4);
        if (h < 0) h += 360;
    }
    return {h, mx > 0 ? d / mx : 0.f, mx};
}

Vec3 hsvToRgb(Vec3 hsv)
{
    // A blended hue can leave [0, 360) on either side: -10 becomes 350 and 370 becomes 10.
    // Dividing by 60 then gives the sector, 0 to 5, in the whole part.
    const float h = std::fmod(hsv.x < 0 ? hsv.x + 360 : hsv.x, 360.f) / 60;
    const float c = hsv.z * hsv.y;
    const float x = c * (1 - std::abs(std::fmod(h, 2.f) - 1));
    const float m = hsv.z - c;
    Vec3 r{0, 0, 0};
    switch (int(h)) {
    case 0: r = {c, x, 0}; break;
    case 1: r = {x, c, 0}; break;
    case 2: r = {0, c, x}; break;
    case 3: r = {0, x, c}; break;
    case 4: r = {x, 0, c}; break;
    default: r = {c, 0, x}; break;
    }
    return {r.x + m, r.y + m, r.z + m};
}

} // namespace

// ISO/IEC 14772-1 §6.10: key values are RGB, the interpolation runs in HSV space.
// Hue goes the shorter way round; a grey end takes the other end's hue, a black end
// its hue and saturation.
std::optional<Vec3> interpolateColor(std::span<const float> key, std::span<const Vec3> keyValue, float fraction)
{
    auto s = segmentFor(key, keyValue.size(), fraction);
    if (!s) return std::nullopt;
    // On a key the value is returned as it is, without rounding from the trip through HSV.
    if (s->lo == s->hi || s->t == 0) return keyValue[s->lo];
    Vec3 a = rgbToHsv(keyValue[s->lo]);
    Vec3 b = rgbToHsv(keyValue[s->hi]);
    // Black has saturation 0 as well, so these two lines also give it a hue. Black to red is then
    // (0, 1, 0.5) halfway, a dark red, and not a greyish one.
    if (a.y == 0) a.x = b.x;
    if (b.y == 0) b.x = a.x;
    // Black has no saturation of its own either.
    if (a.z == 0) a.y = b.y;
    if (b.z == 0) b.y = a.y;
    // From 350 to 10 the difference is -340, which becomes 20, so halfway lies at 360, that is 0,
    // and not at 180.
    float dh = b.x - a.x;
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
    return hsvToRgb({a.x + dh * s->t, a.y + (b.y - a.y) * s->t, a.z + (b.z - a.z) * s->t});
}

std::optional<Rotation> interpolateOrientation(std::span<const float> key, std::span<const Rotation> keyValue,
                                               float fraction)
{
    auto s = segmentFor(key, keyValue.size(), fraction);
    if (!s) return std::nullopt;
    const Rotation &a = keyValue[s->lo];
    const Rotation &b = keyValue[s->hi];
    if (s->lo == s->hi || s->t == 0) return a;
    Rotation r = Rotation::fromQuat(slerp(a.quat(), b.quat(), s->t));
    // Keep the axis sense of the key values where the slerp result allows it, so
    // that a spin about +Y does not flip to a negative angle about -Y.
    if (dot(r.axis, a.axis) < 0 && dot(r.axis, b.axis) < 0) {
        r.axis = -r.axis;
        // Reversing the axis and taking the rest of the full turn is the same rotation: 270
        // degrees about -Y is 90 degrees about +Y.
        r.angle = float(2 * M_PI) - r.angle;
    }
    return r;
}

Vec3 slerpDirection(Vec3 a, Vec3 b, float t)
{
    a = normalize(a);
    b = normalize(b);
    // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN.
    float d = std::clamp(dot(a, b), -1.f, 1.f);
    float th = std::acos(d);
    // For nearly equal directions the sine below is close to zero, so a straight blend replaces
    // the division.
    if (th < 1e-5f) return normalize(lerp(a, b, t));
    float s = std::sin(th);
    if (s < 1e-5f) {
        // Opposite directions: any great circle will do; pick one through a perpendicular.
        Vec3 p = normalize(cross(a, std::abs(a.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0}));
        float ang = t * float(M_PI);
        return normalize(a * std::cos(ang) + p * std::sin(ang));
    }
    // For directions 90 degrees apart and t = 0.5 both weights are about 0.707, which gives the
    // direction midway.
    return normalize(a * (std::sin((1 - t) * th) / s) + b * (std::sin(t * th) / s));
}

namespace {

template <class Blend>
bool interpolateSets(std::span<const float> key, std::span<const Vec3> keyValue, float fraction,
                     std::vector<Vec3> &out, Blend blend)
{
    if (key.empty()) return false;
    // Each key owns a run of `per` vectors: 12 values over 3 keys make 4, and key 1 starts at
    // index 4. A remainder is left unused, so both runs stay inside keyValue.
    const std::size_t per = keyValue.size() / key.size();
    if (per == 0) return false;
    auto s = findKeySegment(key, fraction);
    if (!s) return false;
    out.resize(per);
    const Vec3 *a = keyValue.data() + s->lo * per;
    const Vec3 *b = keyValue.data() + s->hi * per;
    if (s->lo == s->hi || s->t == 0) {
        std::copy(a, a + per, out.begin());
        return true;
    }
    for (std::size_t i = 0; i < per; ++i) out[i] = blend(a[i], b[i], s->t);
    return true;
}

} // namespace

std::optional<std::size_t> sequencerStep(std::span<const float> key, std::size_t valueCount, float fraction)
{
    auto s = segmentFor(key, valueCount, fraction);
    if (!s) return std::nullopt;
    // The step holds until the next key is reached: with keys 0, 0.5, 1 a fraction of 0.75 is
    // still step 1, and 1 gives step 2.
    return s->lo;
}

bool interpolateCoordinates(std::span<const float> key, std::span<const Vec3> keyValue, float fraction,
                            std::vector<Vec3> &out)
{
    return interpolateSets(key, keyValue, fraction, out, [](Vec3 a, Vec3 b, float t) { return lerp(a, b, t); });
}

bool interpolateNormals(std::span<const float> key, std::span<const Vec3> keyValue, float fraction,
                        std::vector<Vec3> &out)
{
    return interpolateSets(key, keyValue, fraction, out, slerpDirection);
}

} // namespace vistaro::runtime
