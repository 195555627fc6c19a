#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Key-frame maths of the six VRML97 interpolators (ISO/IEC 14772-1 §4.6.8, §6.10,
// §6.15, §6.31, §6.32, §6.37, §6.39), independent of the scene model.
#include "runtime/Math.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace vistaro::runtime {

// Where a fraction falls among the keys: value = v[lo] + (v[hi] - v[lo]) * t.
struct KeySegment {
    std::size_t lo = 0, hi = 0;
    float t = 0;
};

// Keys are assumed non-decreasing. Before the first key the first value holds,
// from the last key on the last value. Where keys repeat (a step), the fraction
// equal to that key takes the value of the last of the repeated keys.
// nullopt when there are no keys or the fraction is NaN: no event is sent.
std::optional<KeySegment> findKeySegment(std::span<const float> keys, float fraction);

// Single-valued interpolators use min(key count, keyValue count) key frames.
std::optional<float> interpolateScalar(std::span<const float> key, std::span<const float> keyValue, float fraction);
std::optional<Vec3> interpolatePosition(std::span<const float> key, std::span<const Vec3> keyValue, float fraction);
// Linear in RGB space.
std::optional<Vec3> interpolateColor(std::span<const float> key, std::span<const Vec3> keyValue, float fraction);
// Shortest-arc spherical interpolation between consecutive rotations.
std::optional<Rotation> interpolateOrientation(std::span<const float> key, std::span<const Rotation> keyValue,
                                               float fraction);

// Multi-valued interpolators: keyValue holds keyValue.size() / key.size() values per
// key (extra trailing values are ignored). Returns false (no event) when that is 0.
bool interpolateCoordinates(std::span<const float> key, std::span<const Vec3> keyValue, float fraction,
                            std::vector<Vec3> &out);
// Each normal follows the great circle between its unit key values.
bool interpolateNormals(std::span<const float> key, std::span<const Vec3> keyValue, float fraction,
                        std::vector<Vec3> &out);

// X3D sequencers (§30.2.2): the key frame whose value a fraction selects (the last key
// at or below it; the first before the keys), among min(key count, value count) frames.
std::optional<std::size_t> sequencerStep(std::span<const float> key, std::size_t valueCount, float fraction);

// Great-circle interpolation between two directions (result has unit length).
Vec3 slerpDirection(Vec3 a, Vec3 b, float t);

} // namespace vistaro::runtime
