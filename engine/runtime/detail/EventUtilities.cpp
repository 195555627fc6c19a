// X3D's event utilities (ISO/IEC 19775-1 §30): filters, triggers and sequencers that
// turn one event into another without a Script; the 2D interpolators (§19.4.6, §19.4.9);
// and set_fraction for the VRML97 interpolators.
#include "runtime/detail/EventUtilities.h"

#include "runtime/detail/Interpolators.h"
#include "runtime/detail/SceneMath.h"

namespace vistaro::runtime {

using namespace vistaro::vrml;

// Returning true means the event is used up, even if nothing was sent; false leaves it to the
// caller. The value has to hold the type each case asks for, as std::get throws otherwise;
// addRoute() sees to that for routed events by refusing ends of different types.
bool runEventUtility(EventCascade &events, Node &node, FieldIndex field, const FieldValue &value)
{
    switch (node.kind()) {
    case NodeKind::BooleanFilter: {
        // TRUE sends TRUE from inputTrue and FALSE from inputNegate; FALSE sends FALSE from
        // inputFalse and TRUE from inputNegate.
        const bool v = std::get<bool>(value);
        events.sendOut(node, v ? BooleanFilter::inputTrue : BooleanFilter::inputFalse, v);
        events.sendOut(node, BooleanFilter::inputNegate, !v);
        return true;
    }
    case NodeKind::BooleanToggle:
        // An event to another field, such as toggle itself, is not a flip and goes back to the
        // caller.
        if (field != BooleanToggle::set_boolean) return false;
        // FALSE is swallowed without a change. The new state has to be stored as well as sent,
        // because the next TRUE negates what the node holds.
        if (std::get<bool>(value)) events.setAndEmit(node, BooleanToggle::toggle, !node.sfBool(BooleanToggle::toggle));
        return true;
    // The incoming value is not looked at: FALSE triggers as well.
    case NodeKind::BooleanTrigger: events.sendOut(node, BooleanTrigger::triggerTrue, true); return true;
    case NodeKind::IntegerTrigger:
        if (field != IntegerTrigger::set_boolean) return false;
        // The key is read when the trigger fires, so a changed integerKey shows from the next TRUE
        // on.
        if (std::get<bool>(value)) events.sendOut(node, IntegerTrigger::triggerValue, node.sfInt32(IntegerTrigger::integerKey));
        return true;
    // The time sent is the cascade's own timestamp, not a fresh clock reading, so it agrees with
    // the other events of this cascade.
    case NodeKind::TimeTrigger: events.sendOut(node, TimeTrigger::triggerTime, timeValue(events.now())); return true;
    case NodeKind::BooleanSequencer:
    case NodeKind::IntegerSequencer: {
        // Both sequencers have the same field order.
        static_assert(int(BooleanSequencer::next) == int(IntegerSequencer::next) &&
                      int(BooleanSequencer::previous) == int(IntegerSequencer::previous) &&
                      int(BooleanSequencer::set_fraction) == int(IntegerSequencer::set_fraction) &&
                      int(BooleanSequencer::key) == int(IntegerSequencer::key) &&
                      int(BooleanSequencer::keyValue) == int(IntegerSequencer::keyValue) &&
                      int(BooleanSequencer::value_changed) == int(IntegerSequencer::value_changed));
        // Only the inputs are handled here; key, keyValue and the like are left to the caller to
        // set.
        if (node.type().field(field).access != Access::EventIn) return false;
        const bool booleans = node.is(NodeKind::BooleanSequencer);
        const std::size_t values = booleans ? node.as<FieldType::MFBool>(BooleanSequencer::keyValue).size()
                                            : node.mfInt32(IntegerSequencer::keyValue).size();
        const auto &key = node.mfFloat(BooleanSequencer::key);
        // Keys without a value and values without a key are left out: 5 keys with 3 values give 3
        // steps. With no steps there is nothing to send, and the modulo below would divide by
        // zero.
        const std::size_t frames = std::min(key.size(), values);
        if (frames == 0) return true;
        std::optional<std::size_t> step;
        // A reference into the node's record, so the step outlives this call. It holds an index
        // into keyValue, not the value sent, and is negative until a first step is taken.
        std::int64_t &current = events.rec(node).sequencerStep;
        if (field == BooleanSequencer::set_fraction) {
            step = sequencerStep(key, values, std::get<float>(value));
        } else if (std::get<bool>(value)) {
            // next and previous wrap around; before any step they start at either end.
            const auto n = static_cast<std::int64_t>(frames);
            // With 3 steps, next from step 2 gives (2 + 1) % 3 = 0, and previous from step 0 gives
            // (0 + 3 - 1) % 3 = 2. Adding n keeps the left side from going negative, and the
            // modulo also brings a step back into range if keyValue has shrunk since.
            if (field == BooleanSequencer::next) step = current < 0 ? 0 : std::size_t((current + 1) % n);
            else step = current < 0 ? std::size_t(n - 1) : std::size_t((current + n - 1) % n);
        }
        // No step was chosen: next or previous received FALSE, or the fraction fell on no key.
        if (!step) return true;
        // Steps chosen by set_fraction are remembered too, so a later next or previous goes on
        // from there.
        current = static_cast<std::int64_t>(*step);
        if (booleans)
            events.sendOut(node, BooleanSequencer::value_changed, bool(node.as<FieldType::MFBool>(BooleanSequencer::keyValue)[*step]));
        else
            events.sendOut(node, IntegerSequencer::value_changed, node.mfInt32(IntegerSequencer::keyValue)[*step]);
        return true;
    }
    case NodeKind::PositionInterpolator2D:
    case NodeKind::CoordinateInterpolator2D: {
        if (field != PositionInterpolator2D::set_fraction) return false;
        static_assert(int(PositionInterpolator2D::key) == int(CoordinateInterpolator2D::key) &&
                      int(PositionInterpolator2D::keyValue) == int(CoordinateInterpolator2D::keyValue) &&
                      int(PositionInterpolator2D::value_changed) == int(CoordinateInterpolator2D::value_changed));
        // The 3D maths with z = 0: the same key rules and blends.
        const auto &kv = node.mfVec2f(PositionInterpolator2D::keyValue);
        // The shared functions take Vec3, so the points are copied into a widened array on each
        // event; z stays 0 through the linear blend and is dropped again afterwards.
        std::vector<Vec3> values(kv.size());
        for (std::size_t i = 0; i < kv.size(); ++i) values[i] = {kv[i].x, kv[i].y, 0};
        const auto &key = node.mfFloat(PositionInterpolator2D::key);
        const float fraction = std::get<float>(value);
        if (node.is(NodeKind::PositionInterpolator2D)) {
            if (auto v = interpolatePosition(key, values, fraction))
                events.sendOut(node, PositionInterpolator2D::value_changed, Vec2f{v->x, v->y});
        } else {
            std::vector<Vec3> out;
            // Still true when there is no result: the fraction was this node's to handle, there is
            // just nothing to send.
            if (!interpolateCoordinates(key, values, fraction, out)) return true;
            std::vector<Vec2f> v(out.size());
            for (std::size_t i = 0; i < out.size(); ++i) v[i] = {out[i].x, out[i].y};
            events.sendOut(node, CoordinateInterpolator2D::value_changed, std::move(v));
        }
        return true;
    }
    default: return false;
    }
}

// Reads key and keyValue from the node on every call and keeps no state of its own. Where the
// maths gives no result, as with an empty key, no event is sent and the node's last value_changed
// stays as it was.
void runInterpolator(EventCascade &events, Node &node, float fraction)
{
    switch (node.kind()) {
    case NodeKind::ScalarInterpolator:
        if (auto v = interpolateScalar(node.mfFloat(ScalarInterpolator::key), node.mfFloat(ScalarInterpolator::keyValue),
                                       fraction))
            events.sendOut(node, ScalarInterpolator::value_changed, *v);
        break;
    case NodeKind::PositionInterpolator: {
        const auto &kv = node.mfVec3f(PositionInterpolator::keyValue);
        static_assert(sizeof(Vec3) == sizeof(vrml::Vec3f));
        // The key values are viewed in place as Vec3 rather than copied. That relies on both types
        // having the same size and member order; the assertion above checks the size, so a change
        // to either struct has to keep the order too.
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        if (auto v = interpolatePosition(node.mfFloat(PositionInterpolator::key), values, fraction))
            events.sendOut(node, PositionInterpolator::value_changed, toVrml(*v));
        break;
    }
    case NodeKind::ColorInterpolator: {
        const auto &kv = node.mfColor(ColorInterpolator::keyValue);
        static_assert(sizeof(Vec3) == sizeof(vrml::ColorRGB));
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        // Goes in and comes out as RGB; the detour through HSV stays inside interpolateColor().
        if (auto v = interpolateColor(node.mfFloat(ColorInterpolator::key), values, fraction))
            events.sendOut(node, ColorInterpolator::value_changed, ColorRGB{v->x, v->y, v->z});
        break;
    }
    case NodeKind::OrientationInterpolator: {
        const auto &kv = node.mfRotation(OrientationInterpolator::keyValue);
        std::vector<Rotation> values;
        values.reserve(kv.size());
        // Rotations are converted one by one instead of viewed in place, as
        // interpolateOrientation() needs the runtime's own type.
        for (const auto &r : kv) values.push_back(toRotation(r));
        if (auto v = interpolateOrientation(node.mfFloat(OrientationInterpolator::key), values, fraction))
            events.sendOut(node, OrientationInterpolator::value_changed, toVrml(*v));
        break;
    }
    case NodeKind::CoordinateInterpolator:
    case NodeKind::NormalInterpolator: {
        // The two kinds share this code but not a field enum, so each index is picked by kind and
        // cast to FieldIndex to give both branches of the conditional one type.
        const bool normals = node.is(NodeKind::NormalInterpolator);
        const auto &kv = node.mfVec3f(normals ? FieldIndex(NormalInterpolator::keyValue)
                                              : FieldIndex(CoordinateInterpolator::keyValue));
        const auto &key = node.mfFloat(normals ? FieldIndex(NormalInterpolator::key)
                                               : FieldIndex(CoordinateInterpolator::key));
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        std::vector<Vec3> out;
        // Normals are turned along the arc between two directions, coordinates are moved in a
        // straight line. Either way out holds one key's worth of vectors: 12 values over 3 keys
        // give 4.
        bool ok = normals ? interpolateNormals(key, values, fraction, out)
                          : interpolateCoordinates(key, values, fraction, out);
        if (ok) {
            std::vector<vrml::Vec3f> v(out.size());
            for (std::size_t i = 0; i < out.size(); ++i) v[i] = toVrml(out[i]);
            events.sendOut(node, normals ? FieldIndex(NormalInterpolator::value_changed)
                                         : FieldIndex(CoordinateInterpolator::value_changed),
                           std::move(v));
        }
        break;
    }
    default: break;
    }
}

} // namespace vistaro::runtime
