/*
 * Turns a pointer ray and a button state into sensor events and an Anchor result. pointer()
 * updates the pick scene, begins a cascade, intersects the ray and has sensorsForPath() find the
 * sensors that apply to the hit Shape. It then serves the TouchSensors and starts, continues or
 * ends a drag by comparing the button with the previous call. At most one DragState exists at a
 * time, and dragTo() needs no hit, so a drag goes on after the ray has left the geometry. The
 * lists and flags kept between calls assume that calls arrive in pointer order.
 */
#include "runtime/detail/PointerSensors.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

// The matrices are taken once at the press, so later rays are measured in the coordinate system
// the sensor had then, even if the drag's own events move its parent. The last* values keep the
// latest output for endDrag() to store in offset.
struct PointerSensors::DragState {
    vrml::NodePtr sensor;
    Mat4 toLocal, toWorld;
    Vec3 start;            // initial hit, sensor coordinates
    float radius = 0;      // Sphere/Cylinder
    bool disk = false;     // CylinderSensor acting as a disk
    Vec3 lastTranslation;  // PlaneSensor
    Rotation lastRotation; // Sphere
    float lastAngle = 0;   // Cylinder
    // Set once dragTo() has produced a value; a press and release without one leaves offset alone.
    bool moved = false;
};

PointerSensors::PointerSensors(EventCascade &events, PickScene &pick, const std::shared_ptr<vrml::Scene> &scene)
    : events_(events), pick_(pick), scene_(scene)
{
}

PointerSensors::~PointerSensors() = default;

namespace {

bool isDragSensor(NodeKind k)
{
    return k == NodeKind::PlaneSensor || k == NodeKind::SphereSensor || k == NodeKind::CylinderSensor;
}

} // namespace

// Climbs from the hit Shape's path and stops at the first group with an enabled sensor or at an
// Anchor. sensorPath receives that group's path, or -1 when the search ended among the scene's
// root nodes; its matrix later converts the hit to the sensors' coordinates.
std::vector<NodePtr> PointerSensors::sensorsForPath(int path, const Node **anchor, int *sensorPath) const
{
    *anchor = nullptr;
    auto enabledSensors = [](const std::vector<NodePtr> &kids, std::vector<NodePtr> &out) {
        for (const NodePtr &c : kids) {
            // Kind and fields are read from the concrete node, but the original NodePtr is what
            // goes into the list. A null child, or one without a concrete node, is skipped.
            const Node *cc = c ? c->concrete() : nullptr;
            if (!cc || !isPointingSensor(cc->kind())) continue;
            if (cc->sfBool(FieldIndex(cc->type().find("enabled")))) out.push_back(c);
        }
    };
    std::vector<NodePtr> found;
    // The lowest group holding enabled sensors wins (§4.6.7.2); an Anchor counts as one.
    for (int p = pick_.path(path).parent; p >= 0; p = pick_.path(p).parent) {
        const Node *g = pick_.path(p).node;
        if (g->is(NodeKind::Inline)) enabledSensors(g->inlineChildren(), found);
        else if (int cf = childrenField(*g); cf >= 0) enabledSensors(g->mfNode(FieldIndex(cf)), found);
        // An Anchor ends the climb even without sensors, and enabled sensors among its own
        // children are returned along with it.
        if (g->is(NodeKind::Anchor)) *anchor = g;
        if (!found.empty() || *anchor) {
            *sensorPath = p;
            return found;
        }
    }
    if (scene_) enabledSensors(scene_->roots, found);
    *sensorPath = -1;
    return found;
}

namespace {

// Point on a ray closest to the origin-centred sphere, or its first intersection.
bool raySphere(const Ray &r, float radius, Vec3 &out)
{
    // With d of unit length the equation is t*t + 2bt + c = 0. Origin (0,0,5), direction (0,0,-1)
    // and radius 1 give b = -5, c = 24, disc = 1 and t = 5 - 1 = 4, so the point is (0,0,1).
    Vec3 d = normalize(r.direction);
    float b = dot(r.origin, d);
    float c = dot(r.origin, r.origin) - radius * radius;
    float disc = b * b - c;
    if (disc < 0) {
        // Missed: use the nearest point of the ray, pushed onto the sphere.
        Vec3 p = r.origin - d * b;
        out = normalize(p) * radius;
        return false;
    }
    float t = -b - std::sqrt(disc);
    // A negative near root lies behind the origin. From the centre of a sphere of radius 1 the
    // roots are -1 and 1, and 1 is taken.
    if (t < 0) t = -b + std::sqrt(disc);
    out = r.origin + d * t;
    return true;
}

// False, with out untouched, when the ray runs parallel to the plane or the plane lies behind its
// origin. From z = 10 with direction z = -2 to the plane z = 4, t = (4 - 10) / -2 = 3.
bool rayPlaneZ(const Ray &r, float z, Vec3 &out)
{
    if (std::abs(r.direction.z) < 1e-9f) return false;
    float t = (z - r.origin.z) / r.direction.z;
    if (t < 0) return false;
    out = r.origin + r.direction * t;
    return true;
}

bool rayPlaneY(const Ray &r, float y, Vec3 &out)
{
    if (std::abs(r.direction.y) < 1e-9f) return false;
    float t = (y - r.origin.y) / r.direction.y;
    if (t < 0) return false;
    out = r.origin + r.direction * t;
    return true;
}

float clampRange(float v, float lo, float hi)
{
    // min > max means unclamped in that component (§6.34, §6.16).
    if (lo > hi) return v;
    // Equal bounds pin the value: lo = hi = 0 gives 0 for any finite v, which locks that component
    // of a drag.
    return std::clamp(v, lo, hi);
}

} // namespace

void PointerSensors::startDrag(const NodePtr &sensorPtr, int path, const InstanceBvh::Hit &hit, const Ray &ray)
{
    auto d = std::make_unique<DragState>();
    d->sensor = sensorPtr;
    Node &s = *sensorPtr->concrete();
    d->toWorld = pick_.pathMatrix(path);
    d->toLocal = d->toWorld.inverse();
    d->start = d->toLocal.point(hit.point);
    Ray local{d->toLocal.point(ray.origin), d->toLocal.vector(ray.direction)};
    switch (s.kind()) {
    case NodeKind::SphereSensor: d->radius = length(d->start); break;
    case NodeKind::CylinderSensor: {
        // Looking along the axis (within diskAngle) turns the cylinder into a disk.
        Vec3 dir = normalize(local.direction);
        // The absolute value treats both directions along the axis alike, and min() keeps a
        // rounded 1.0000001 out of acos(), which would give NaN. Direction (0,-1,0) gives 0, and
        // (1,0,0) gives about 1.57.
        float angleToAxis = std::acos(std::min(1.f, std::abs(dir.y)));
        d->disk = angleToAxis < s.sfFloat(CylinderSensor::diskAngle);
        // Distance from the Y axis, whatever the height: a hit at (3,7,4) gives 5.
        d->radius = std::sqrt(d->start.x * d->start.x + d->start.z * d->start.z);
        break;
    }
    default: break;
    }
    if (s.is(NodeKind::PlaneSensor)) d->lastTranslation = toVec3(s.sfVec3f(PlaneSensor::offset));
    if (s.is(NodeKind::SphereSensor)) d->lastRotation = toRotation(s.sfRotation(SphereSensor::offset));
    if (s.is(NodeKind::CylinderSensor)) d->lastAngle = s.sfFloat(CylinderSensor::offset);
    events_.sendOut(s, FieldIndex(s.type().find("isActive")), true);
    drag_ = std::move(d);
}

void PointerSensors::dragTo(const Ray &ray)
{
    // Nothing happens when the press started no drag. A ray that yields no point returns below
    // without sending events and leaves the last* values as they were.
    if (!drag_) return;
    DragState &d = *drag_;
    Node &s = *d.sensor->concrete();
    Ray local{d.toLocal.point(ray.origin), d.toLocal.vector(ray.direction)};
    switch (s.kind()) {
    case NodeKind::PlaneSensor: {
        Vec3 p;
        if (!rayPlaneZ(local, d.start.z, p)) return;
        events_.sendOut(s, PlaneSensor::trackPoint_changed, toVrml(p));
        Vec3 off = toVec3(s.sfVec3f(PlaneSensor::offset));
        // The movement is counted from the press, not from the previous call, so rounding does not
        // build up. With offset x = 1, start x = 2 and p.x = 5, t.x is 4, and a maxPosition.x of 3
        // then makes it 3.
        Vec3 t = off + (p - d.start);
        Vec2f mn = s.sfVec2f(PlaneSensor::minPosition), mx = s.sfVec2f(PlaneSensor::maxPosition);
        t.x = clampRange(t.x, mn.x, mx.x);
        t.y = clampRange(t.y, mn.y, mx.y);
        d.lastTranslation = t;
        d.moved = true;
        events_.sendOut(s, PlaneSensor::translation_changed, toVrml(t));
        break;
    }
    case NodeKind::SphereSensor: {
        Vec3 p;
        // The result needs no check: a miss sets p as well, so the rotation goes on when the
        // pointer slides off the sphere.
        raySphere(local, d.radius, p);
        events_.sendOut(s, SphereSensor::trackPoint_changed, toVrml(p));
        Quat q = Quat::fromTo(d.start, p) * toRotation(s.sfRotation(SphereSensor::offset)).quat();
        d.lastRotation = Rotation::fromQuat(q);
        d.moved = true;
        events_.sendOut(s, SphereSensor::rotation_changed, toVrml(d.lastRotation));
        break;
    }
    case NodeKind::CylinderSensor: {
        Vec3 p;
        if (d.disk) {
            if (!rayPlaneY(local, d.start.y, p)) return;
        } else {
            // Intersect with the cylinder about local Y through the initial hit;
            // a miss takes the ray's closest approach to the axis.
            Vec3 o = local.origin, dir = normalize(local.direction);
            float a = dir.x * dir.x + dir.z * dir.z;
            float b = 2 * (o.x * dir.x + o.z * dir.z);
            float c = o.x * o.x + o.z * o.z - d.radius * d.radius;
            float disc = b * b - 4 * a * c;
            float t;
            // A ray parallel to the axis has no x or z part, and both divisions by a below would
            // fail.
            if (a < 1e-12f) return;
            if (disc >= 0) {
                t = (-b - std::sqrt(disc)) / (2 * a);
                if (t < 0) t = (-b + std::sqrt(disc)) / (2 * a);
            } else {
                t = -b / (2 * a);
            }
            p = o + dir * t;
        }
        events_.sendOut(s, CylinderSensor::trackPoint_changed, toVrml(p));
        // Angles about Y are counted from +Z towards +X. A start at (0,y,1) is 0 and a point at
        // (1,y,0) is about 1.57, which is also the output when offset is 0 and the limits allow
        // it.
        float a0 = std::atan2(d.start.x, d.start.z);
        float a1 = std::atan2(p.x, p.z);
        float angle = s.sfFloat(CylinderSensor::offset) + (a1 - a0);
        float lo = s.sfFloat(CylinderSensor::minAngle), hi = s.sfFloat(CylinderSensor::maxAngle);
        angle = clampRange(angle, lo, hi);
        d.lastAngle = angle;
        d.moved = true;
        events_.sendOut(s, CylinderSensor::rotation_changed, vrml::Rotation{0, 1, 0, angle});
        break;
    }
    default: break;
    }
}

void PointerSensors::endDrag()
{
    if (!drag_) return;
    // d refers into drag_, so the reset has to stay the last step.
    DragState &d = *drag_;
    Node &s = *d.sensor->concrete();
    events_.sendOut(s, FieldIndex(s.type().find("isActive")), false);
    // With the last value stored in offset, the next drag continues where this one ended;
    // otherwise it starts again from the old offset.
    if (d.moved && s.sfBool(FieldIndex(s.type().find("autoOffset")))) {
        switch (s.kind()) {
        case NodeKind::PlaneSensor: events_.setAndEmit(s, PlaneSensor::offset, toVrml(d.lastTranslation)); break;
        case NodeKind::SphereSensor: events_.setAndEmit(s, SphereSensor::offset, toVrml(d.lastRotation)); break;
        case NodeKind::CylinderSensor: events_.setAndEmit(s, CylinderSensor::offset, d.lastAngle); break;
        default: break;
        }
    }
    drag_.reset();
}

PointerResult PointerSensors::pointer(const Ray &ray, bool buttonDown)
{
    PointerResult res;
    // Has to come before the intersection, as the hit's instance and the paths are indices into
    // the pick scene.
    pick_.ensure();
    events_.begin();
    auto hit = pick_.bvh().intersect(ray);
    std::vector<NodePtr> sensors;
    const Node *anchor = nullptr;
    int sensorPath = -1;
    if (hit) {
        res.hit = true;
        res.point = hit->point;
        res.normal = hit->normal;
        sensors = sensorsForPath(pick_.instancePath(hit->instance), &anchor, &sensorPath);
    }
    // Both are edges against the previous call: a button held over two calls counts as pressed in
    // the first one only.
    const bool pressed = buttonDown && !buttonWasDown_;
    const bool released = !buttonDown && buttonWasDown_;
    buttonWasDown_ = buttonDown;

    // isOver follows the pointer for TouchSensors (§6.50).
    std::vector<NodePtr> touch;
    for (const NodePtr &s : sensors)
        if (s->concrete()->is(NodeKind::TouchSensor)) touch.push_back(s);
    // The isOver test matters for a sensor kept in the list only because it is active: it has had
    // its FALSE already and must not get another.
    for (const NodePtr &s : overSensors_)
        if (std::find(touch.begin(), touch.end(), s) == touch.end() && s->concrete()->sfBool(TouchSensor::isOver))
            events_.sendOut(*s->concrete(), TouchSensor::isOver, false);
    for (const NodePtr &s : touch) {
        Node &t = *s->concrete();
        if (!t.sfBool(TouchSensor::isOver)) events_.sendOut(t, TouchSensor::isOver, true);
        Mat4 toLocal = pick_.pathMatrix(sensorPath).inverse();
        events_.sendOut(t, TouchSensor::hitPoint_changed, toVrml(toLocal.point(hit->point)));
        events_.sendOut(t, TouchSensor::hitNormal_changed, toVrml(toLocal.normal(hit->normal)));
        events_.sendOut(t, TouchSensor::hitTexCoord_changed, pick_.hitTexCoord(*hit));
    }

    if (pressed) {
        for (const NodePtr &s : touch) events_.sendOut(*s->concrete(), TouchSensor::isActive, true);
        // drag_ is set by the first drag sensor that starts, so the others in the group stay idle.
        // The hit can be dereferenced here because sensors stays empty without one.
        for (const NodePtr &s : sensors)
            if (isDragSensor(s->concrete()->kind()) && !drag_) startDrag(s, sensorPath, *hit, ray);
        pressedAnchor_ = anchor;
    } else if (buttonDown) {
        dragTo(ray);
    }
    if (released) {
        // overSensors_ still holds the previous call's list, including active sensors the pointer
        // has since left. Those get isActive FALSE too, but touchTime goes only to sensors under
        // the pointer at the release.
        for (const NodePtr &s : overSensors_) {
            Node &t = *s->concrete();
            if (t.sfBool(TouchSensor::isActive)) {
                events_.sendOut(t, TouchSensor::isActive, false);
                if (std::find(touch.begin(), touch.end(), s) != touch.end()) events_.sendOut(t, TouchSensor::touchTime, vrml::timeValue(events_.now()));
            }
        }
        endDrag();
        // Press and release must meet the same Anchor node; pressing on one and releasing on
        // another activates neither.
        if (anchor && anchor == pressedAnchor_) res.anchorActivated = true;
        pressedAnchor_ = nullptr;
    }
    // Active touch sensors stay in the list until release so isActive can be cleared.
    std::vector<NodePtr> keep = touch;
    if (buttonDown)
        for (const NodePtr &s : overSensors_)
            if (s->concrete()->sfBool(TouchSensor::isActive) && std::find(keep.begin(), keep.end(), s) == keep.end())
                keep.push_back(s);
    overSensors_ = std::move(keep);

    res.overSensor = !sensors.empty() || anchor;
    res.sensorActive = drag_ != nullptr;
    if (anchor) {
        res.anchor = anchor;
        res.anchorDescription = anchor->sfString(Anchor::description);
        res.anchorUrl = anchor->mfString(Anchor::url);
        res.anchorParameter = anchor->mfString(Anchor::parameter);
    }
    return res;
}

void PointerSensors::pointerLeft()
{
    events_.begin();
    for (const NodePtr &s : overSensors_)
        if (s->concrete()->sfBool(TouchSensor::isOver)) events_.sendOut(*s->concrete(), TouchSensor::isOver, false);
    overSensors_.clear();
}

} // namespace vistaro::runtime
