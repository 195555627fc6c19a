/*
 * Compares the viewer's pose with each sensor's box once per tick and sends events only for what
 * changed since the last one. Both kinds of sensor take their transform from the pick scene, which
 * is brought up to date first, and share one map that remembers which sensors were active.
 * Proximity sensors also remember the last pose sent.
 */
#include "runtime/detail/EnvironmentSensors.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

void EnvironmentSensors::add(const NodePtr &n)
{
    // Whatever isn't a ProximitySensor is read as a VisibilitySensor, so callers must pass only
    // these two kinds.
    if (n->is(NodeKind::ProximitySensor)) proximitySensors_.push_back(n);
    else visibilitySensors_.push_back(n);
}

void EnvironmentSensors::forget(const NodeSet &gone)
{
    const auto isGone = [&](const NodePtr &s) { return gone.count(s.get()) > 0; };
    std::erase_if(proximitySensors_, isGone);
    std::erase_if(visibilitySensors_, isGone);
    // The maps are keyed by address, so a stale entry could be taken for the state of a later node
    // at the same address.
    std::erase_if(sensorInside_, [&](const auto &e) { return gone.count(e.first) > 0; });
    std::erase_if(proximityLast_, [&](const auto &e) { return gone.count(e.first) > 0; });
}

void EnvironmentSensors::tick()
{
    if (!proximitySensors_.empty()) tickProximity();
    if (!visibilitySensors_.empty()) tickVisibility();
}

void EnvironmentSensors::tickProximity()
{
    pick_.ensure();
    for (const NodePtr &sp : proximitySensors_) {
        Node &s = *sp;
        const std::optional<int> parent = pick_.sensorParent(s);
        bool enabled = s.sfBool(ProximitySensor::enabled) && parent && pick_.pathLive(*parent);
        // A disabled or detached sensor leaves now false, so one that was active still sends its
        // exit events.
        bool &inside = sensorInside_[&s];
        Vec3 local{}, size = s.sfVec3f(ProximitySensor::size);
        Rotation orient;
        bool now = false;
        if (enabled) {
            Mat4 toWorld = pick_.pathMatrix(*parent);
            Mat4 toLocal = toWorld.inverse();
            // Testing in the sensor's coordinates keeps the box axis-aligned however its parents
            // turn or scale it.
            local = toLocal.point(viewer_.position);
            Vec3 d = local - s.sfVec3f(ProximitySensor::center);
            // The faces count as inside: size 4 accepts offsets from -2 to 2. A zero extent on any
            // axis never activates.
            now = size.x > 0 && size.y > 0 && size.z > 0 && std::abs(d.x) <= size.x / 2 &&
                  std::abs(d.y) <= size.y / 2 && std::abs(d.z) <= size.z / 2;
            // Orientation relative to the sensor: world orientation with the sensor's rotation removed.
            Vec3 fwd = normalize(toLocal.vector(viewer_.orientation.rotate({0, 0, -1})));
            Vec3 up = normalize(toLocal.vector(viewer_.orientation.rotate({0, 1, 0})));
            // q1 turns the view direction into place but leaves roll undetermined; the angle
            // between its up and the real up supplies it. Looking along -Z with up at +X, up1 is
            // +Y and ang is atan2(1, 0), 90 degrees about the view direction.
            Quat q1 = Quat::fromTo({0, 0, -1}, fwd);
            Vec3 up1 = q1.rotate({0, 1, 0});
            float ang = std::atan2(dot(cross(up1, up), fwd), dot(up1, up));
            orient = Rotation::fromQuat(Quat::fromAxisAngle(fwd, ang) * q1);
        }
        if (now && !inside) {
            inside = true;
            events_.sendOut(s, ProximitySensor::isActive, true);
            events_.sendOut(s, ProximitySensor::enterTime, vrml::timeValue(events_.now()));
        } else if (!now && inside) {
            inside = false;
            events_.sendOut(s, ProximitySensor::isActive, false);
            events_.sendOut(s, ProximitySensor::exitTime, vrml::timeValue(events_.now()));
        }
        if (now) {
            // Exact comparison with the last pose sent keeps a motionless viewer from sending
            // events every frame.
            auto &last = proximityLast_[&s];
            if (!(last.first == local)) events_.sendOut(s, ProximitySensor::position_changed, local);
            if (!(last.second.axis == orient.axis && last.second.angle == orient.angle))
                events_.sendOut(s, ProximitySensor::orientation_changed, vrml::Rotation::of(orient));
            last = {local, orient};
        }
    }
}

void EnvironmentSensors::tickVisibility()
{
    pick_.ensure();
    const Quat toCam = viewer_.orientation.conjugate();
    const float tanY = std::tan(viewer_.fieldOfView / 2);
    // The field of view is taken as vertical here; an aspect of 4/3 makes tanX a third larger than
    // tanY.
    const float tanX = tanY * std::max(viewer_.aspect, 1e-3f);
    for (const NodePtr &sp : visibilitySensors_) {
        Node &s = *sp;
        const std::optional<int> parent = pick_.sensorParent(s);
        bool &inside = sensorInside_[&s];
        bool visible = false;
        if (s.sfBool(VisibilitySensor::enabled) && parent && pick_.pathLive(*parent)) {
            Vec3 c = s.sfVec3f(VisibilitySensor::center), h = s.sfVec3f(VisibilitySensor::size) * 0.5f;
            Mat4 toWorld = pick_.pathMatrix(*parent);
            // Box corners in camera space; invisible when all lie outside one frustum plane.
            int outside[6] = {0, 0, 0, 0, 0, 0};
            for (int i = 0; i < 8; ++i) {
                // The three bits of i pick the signs: i = 5 gives +x, -y, +z.
                Vec3 p = c + Vec3{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z};
                Vec3 e = toCam.rotate(toWorld.point(p) - viewer_.position);
                // The camera looks down -Z, so points ahead have positive depth.
                float depth = -e.z;
                outside[0] += depth < viewer_.nearDistance;
                outside[1] += depth > viewer_.farDistance;
                outside[2] += e.x > depth * tanX;
                outside[3] += -e.x > depth * tanX;
                outside[4] += e.y > depth * tanY;
                outside[5] += -e.y > depth * tanY;
            }
            // The test errs towards visible: a box outside near a frustum corner passes if no
            // single plane excludes all eight corners, and geometry in front of it isn't
            // considered. Zero extents are accepted here, negative ones are not.
            visible = h.x >= 0 && h.y >= 0 && h.z >= 0 && std::none_of(outside, outside + 6, [](int n) { return n == 8; });
        }
        // Since inside starts false, a sensor that is out of view at first sends nothing.
        if (visible != inside) {
            inside = visible;
            events_.sendOut(s, VisibilitySensor::isActive, visible);
            events_.sendOut(s, visible ? VisibilitySensor::enterTime : VisibilitySensor::exitTime, vrml::timeValue(events_.now()));
        }
    }
}

} // namespace vistaro::runtime
