#include "Runtime.h"

#include "Browser.h"
#include "Interpolators.h"
#include "MediaState.h"
#include "ScriptHost.h"
#include "TimeSensorClock.h"
#include "geometry/Build.h"
#include "geometry/Mesh.h"

#include <algorithm>
#include <cmath>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
TimeSensorFields timeSensorFields(const Node &n)
{
    return {n.sfBool(TimeSensor::enabled), n.sfBool(TimeSensor::loop), n.sfTime(TimeSensor::cycleInterval),
            n.sfTime(TimeSensor::startTime), n.sfTime(TimeSensor::stopTime)};
}
} // namespace

struct Runtime::TimeSensorState {
    NodePtr node;
    NodeRec *rec = nullptr;
    TimeSensorClock clock;
};

Mat4 transformOf(const Node &t)
{
    return transformMatrix(toVec3(t.sfVec3f(Transform::translation)), toRotation(t.sfRotation(Transform::rotation)),
                           toVec3(t.sfVec3f(Transform::scale)), toRotation(t.sfRotation(Transform::scaleOrientation)),
                           toVec3(t.sfVec3f(Transform::center)));
}

Runtime::Runtime(std::shared_ptr<Scene> scene) : Runtime(std::move(scene), Options{}) {}

Runtime::Runtime(std::shared_ptr<Scene> scene, Options options) : scene_(std::move(scene)), options_(std::move(options))
{
    if (!options_.meshBuilder)
        options_.meshBuilder = [this](const Node &g) {
            vrml::DiagnosticAt at(browser(), baseOf(g), g.line, g.column);
            return geometry::buildGeometry(g, at);
        };
    if (!options_.browser) {
        defaultBrowser_ = std::make_unique<BrowserHost>();
        options_.browser = defaultBrowser_.get();
    }
    scripts_ = std::make_unique<ScriptHost>(*this, options_.scripts);
    if (options_.replacing) { // the new world keeps the old one's URL
        bases_ = options_.replacing->bases_;
        options_.replacing = nullptr;
    }
    if (scene_) {
        for (const NodePtr &r : scene_->roots) indexNode(r);
        indexRoutes(scene_->routes);
        // Here rather than in start(): a Runtime is built where the world was read, and
        // walking a big world four times would hold up the thread that starts it.
        for (NodeKind k : {NodeKind::Viewpoint, NodeKind::NavigationInfo, NodeKind::Background, NodeKind::Fog}) {
            auto list = scene_->bindables(k);
            if (!list.empty()) firstBindables_.push_back(list.front());
        }
    }
}

Runtime::~Runtime()
{
    stop();
    scripts_.reset();
}

BrowserHost &Runtime::browser() { return *options_.browser; }
std::size_t Runtime::scriptCount() const { return scripts_->count(); }
bool Runtime::scriptDisabled(const Node &script) const { return scripts_->disabled(script); }

// ---------------------------------------------------------------- indexing

void Runtime::indexNode(const NodePtr &n, const std::string *base)
{
    if (!n || !known_.insert(n.get()).second) return;
    if (base && scene_ && *base != scene_->url && (n->is(NodeKind::Script) || n->is(NodeKind::Anchor) ||
                                                    n->is(NodeKind::AudioClip) || n->is(NodeKind::MovieTexture)))
        bases_.emplace(n.get(), *base);
    switch (n->kind()) {
    case NodeKind::TimeSensor: {
        auto st = std::make_unique<TimeSensorState>();
        st->node = n;
        st->rec = &rec(*n);
        st->rec->timeSensor = st.get();
        timeSensors_.push_back(std::move(st));
        break;
    }
    case NodeKind::AudioClip:
    case NodeKind::MovieTexture:
    case NodeKind::Sound: indexMedia(n); break;
    case NodeKind::ProximitySensor: proximitySensors_.push_back(n); break;
    case NodeKind::VisibilitySensor: visibilitySensors_.push_back(n); break;
    case NodeKind::KeySensor:
    case NodeKind::StringSensor: keySensors_.push_back(n); break;
    case NodeKind::LoadSensor: loadSensors_.push_back({n}); break;
    case NodeKind::Viewpoint:
    case NodeKind::OrthoViewpoint:
    case NodeKind::NavigationInfo:
    case NodeKind::Background:
    case NodeKind::Fog: bindables_[vrml::bindableStack(n->kind())].push_back(n); break;
    case NodeKind::Script: scripts_->add(n); break;
    default: break;
    }
    const NodeType &t = n->type();
    for (std::size_t i = 0; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(FieldIndex(i));
        if (f.type == FieldType::SFNode) indexNode(n->sfNode(FieldIndex(i)), base);
        else if (f.type == FieldType::MFNode)
            for (const NodePtr &c : n->mfNode(FieldIndex(i))) indexNode(c, base);
    }
    if (ProtoInstance *pi = n->protoInstance()) {
        const std::string *library = vrml::contentBase(*n);
        for (const NodePtr &b : pi->body) indexNode(b, library ? library : base);
        for (const IsMapping &m : pi->is) {
            if (!m.inner) continue;
            Access a = t.field(m.interfaceField).access;
            if (a == Access::EventOut || a == Access::ExposedField)
                rec(*m.inner).isOut.push_back({m.innerField, n.get(), m.interfaceField});
        }
        indexRoutes(pi->routes);
    }
    if (n->is(NodeKind::Inline) && n->inlineScene()) {
        for (const NodePtr &r : n->inlineScene()->roots) indexNode(r, vrml::contentBase(*n));
        indexRoutes(n->inlineScene()->routes);
    }
}

void Runtime::indexRoutes(const std::vector<Route> &routes)
{
    for (const Route &r : routes) addRoute(r);
}

void Runtime::adoptNodes(const std::vector<NodePtr> &roots, const std::string &base)
{
    for (const NodePtr &r : roots) indexNode(r, &base);
    structureDirty_ = true;
    if (started_) scripts_->initializeNew(now_);
}

const std::string &Runtime::baseOf(const Node &node) const
{
    static const std::string none;
    auto it = bases_.find(&node);
    return it != bases_.end() ? it->second : scene_ ? scene_->url : none;
}

// ---------------------------------------------------------------- routes

bool Runtime::addRoute(const Route &r)
{
    if (!r.from || !r.to || r.fromField >= r.from->fieldCount() || r.toField >= r.to->fieldCount()) return false;
    const FieldInfo &out = r.from->type().field(r.fromField);
    const FieldInfo &in = r.to->type().field(r.toField);
    if (out.type != in.type) return false;
    if (out.access != Access::EventOut && out.access != Access::ExposedField) return false;
    if (in.access != Access::EventIn && in.access != Access::ExposedField) return false;
    auto &list = rec(*r.from).routes;
    for (const RouteTarget &t : list)
        if (t.fromField == r.fromField && t.to == r.to && t.toField == r.toField) return true; // already there
    list.push_back({r.fromField, r.to, &rec(*r.to), r.toField});
    indexNode(r.to);
    indexNode(r.from);
    return true;
}

bool Runtime::deleteRoute(const Route &r)
{
    auto it = recs_.find(r.from.get());
    if (it == recs_.end()) return false;
    auto &list = it->second.routes;
    auto e = std::remove_if(list.begin(), list.end(), [&](const RouteTarget &t) {
        return t.fromField == r.fromField && t.to == r.to && t.toField == r.toField;
    });
    bool removed = e != list.end();
    list.erase(e, list.end());
    return removed;
}

namespace {
bool resolveRoute(const NodePtr &from, const std::string &eventOut, const NodePtr &to, const std::string &eventIn,
                  Route &r)
{
    if (!from || !to) return false;
    int o = from->type().findEventOut(eventOut);
    int i = to->type().findEventIn(eventIn);
    if (o < 0 || i < 0) return false;
    r = {from, FieldIndex(o), to, FieldIndex(i)};
    return true;
}
} // namespace

bool Runtime::addRoute(const NodePtr &from, const std::string &eventOut, const NodePtr &to, const std::string &eventIn)
{
    Route r;
    return resolveRoute(from, eventOut, to, eventIn, r) && addRoute(r);
}

bool Runtime::deleteRoute(const NodePtr &from, const std::string &eventOut, const NodePtr &to,
                          const std::string &eventIn)
{
    Route r;
    return resolveRoute(from, eventOut, to, eventIn, r) && deleteRoute(r);
}

// ---------------------------------------------------------------- cascade

void Runtime::beginCascade() { ++cascade_; }

Runtime::NodeRec &Runtime::rec(const Node &n)
{
    if (&n == lastRecNode_) return *lastRec_;
    NodeRec &r = recs_[&n];
    if (r.fired.size() != n.fieldCount()) r.fired.assign(n.fieldCount(), 0);
    lastRecNode_ = &n;
    lastRec_ = &r;
    return r;
}

void Runtime::queue(const NodePtr &node, FieldIndex field, FieldValue value, NodeRec *r)
{
    pending_.push_back({node, r ? r : &rec(*node), field, std::move(value)});
}

void Runtime::sendOut(Node &node, FieldIndex field, const FieldValue &value)
{
    // Loop breaking: one event per eventOut per timestamp (§4.10.4).
    NodeRec &r = rec(node);
    if (r.fired[field] == cascade_) return;
    r.fired[field] = cascade_;
    ++eventCount_;
    // Keep the last value sent, so scripts and the renderer can read it.
    if (node.type().field(field).access == Access::EventOut) node.set(field, value);
    if (observer_) observer_(node, field, value, now_);
    for (const RouteTarget &t : r.routes)
        if (t.fromField == field) queue(t.to, t.toField, value, t.toRec);
    for (const IsLink &l : r.isOut)
        if (l.innerField == field) {
            if (l.instance->type().field(l.interfaceField).access == Access::ExposedField)
                l.instance->set(l.interfaceField, value);
            sendOut(*l.instance, l.interfaceField, value);
        }
}

void Runtime::runCascade()
{
    if (cascadeDepth_ > 0) return; // the outer loop picks the new events up
    ++cascadeDepth_;
    std::size_t guard = 0;
    do {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            Pending p = std::move(pending_[i]);
            lastRecNode_ = p.node.get();
            lastRec_ = p.rec;
            deliver(p.node, p.field, p.value);
            if (++guard > 50'000'000) break; // runaway fan-out; the next frame goes on
        }
        pending_.clear();
        scripts_->eventsProcessed(now_);
    } while (!pending_.empty() && guard <= 50'000'000);
    pending_.clear();
    --cascadeDepth_;
}

bool Runtime::sendEvent(const NodePtr &node, const std::string &eventIn, const FieldValue &value)
{
    if (!node) return false;
    int i = node->type().findEventIn(eventIn);
    return i >= 0 && sendEvent(node, FieldIndex(i), value);
}

bool Runtime::sendEvent(const NodePtr &node, FieldIndex eventIn, const FieldValue &value)
{
    if (!node || eventIn >= node->fieldCount()) return false;
    const FieldInfo &f = node->type().field(eventIn);
    if ((f.access != Access::EventIn && f.access != Access::ExposedField) || f.type != typeOf(value)) return false;
    indexNode(node);
    if (cascadeDepth_ == 0) beginCascade();
    queue(node, eventIn, value);
    runCascade();
    return true;
}

bool Runtime::deliverExternal(const NodePtr &node, FieldIndex field, const FieldValue &value)
{
    if (!node || field >= node->fieldCount()) return false;
    const FieldInfo &f = node->type().field(field);
    if (f.type != typeOf(value)) return false;
    if (f.access == Access::EventIn || f.access == Access::ExposedField) {
        indexNode(node);
        if (cascadeDepth_ > 0) {
            // From a script call: applied now so the script reads back what it wrote.
            deliver(node, field, value);
        } else {
            beginCascade();
            queue(node, field, value);
            runCascade();
        }
        return true;
    }
    if (f.access == Access::Field) { // direct writes to plain fields (directOutput)
        node->set(field, value);
        structureDirty_ = true;
        return true;
    }
    return false;
}

void Runtime::emitFromScript(Node &script, FieldIndex eventOut, const FieldValue &value) { sendOut(script, eventOut, value); }

void Runtime::setAndEmit(Node &node, FieldIndex field, const FieldValue &value)
{
    node.set(field, value);
    sendOut(node, field, value);
}

namespace {
bool isGrouping(NodeKind k)
{
    return k == NodeKind::Group || k == NodeKind::Transform || k == NodeKind::Anchor || k == NodeKind::Billboard ||
           k == NodeKind::Collision;
}
bool affectsPicking(NodeKind k)
{
    switch (k) {
    case NodeKind::Group: case NodeKind::Transform: case NodeKind::Anchor: case NodeKind::Billboard:
    case NodeKind::Collision: case NodeKind::Switch: case NodeKind::LOD: case NodeKind::Shape: case NodeKind::Inline:
    case NodeKind::Box: case NodeKind::Cone: case NodeKind::Cylinder: case NodeKind::Sphere:
    case NodeKind::IndexedFaceSet: case NodeKind::ElevationGrid: case NodeKind::Extrusion: case NodeKind::Text:
    case NodeKind::Coordinate: case NodeKind::TextureCoordinate: case NodeKind::ProtoInstance:
    case NodeKind::ProximitySensor: case NodeKind::VisibilitySensor:
        return true;
    default: return false;
    }
}
} // namespace

void Runtime::deliver(const NodePtr &np, FieldIndex field, const FieldValue &value)
{
    Node &node = *np;
    const FieldInfo &f = node.type().field(field);
    if (affectsPicking(node.kind())) structureDirty_ = true;

    if (ProtoInstance *pi = node.protoInstance()) {
        if (f.access == Access::ExposedField || f.access == Access::Field) node.set(field, value);
        for (const IsMapping &m : pi->is)
            if (m.interfaceField == field && m.inner) deliver(m.inner, m.innerField, value);
        return;
    }

    switch (node.kind()) {
    case NodeKind::Script:
        scripts_->deliver(node, field, value, now_);
        return;
    case NodeKind::ColorInterpolator:
    case NodeKind::CoordinateInterpolator:
    case NodeKind::NormalInterpolator:
    case NodeKind::OrientationInterpolator:
    case NodeKind::PositionInterpolator:
    case NodeKind::ScalarInterpolator:
        if (f.access == Access::EventIn) { // set_fraction
            handleInterpolator(node, std::get<float>(value));
            return;
        }
        break;
    case NodeKind::BooleanFilter:
    case NodeKind::BooleanSequencer:
    case NodeKind::BooleanToggle:
    case NodeKind::BooleanTrigger:
    case NodeKind::IntegerSequencer:
    case NodeKind::IntegerTrigger:
    case NodeKind::TimeTrigger:
    case NodeKind::PositionInterpolator2D:
    case NodeKind::CoordinateInterpolator2D:
        if (handleEventUtility(node, field, value)) return;
        break;
    case NodeKind::TimeSensor: {
        TimeSensorState *ts = rec(node).timeSensor;
        if (ts) {
            TimeSensorFields tf = timeSensorFields(node);
            if (field == TimeSensor::startTime && !ts->clock.acceptsStartTime()) return;
            if (field == TimeSensor::cycleInterval && !ts->clock.acceptsCycleInterval()) return;
            if (field == TimeSensor::stopTime && !ts->clock.acceptsStopTime(tf, *vrml::getIf<vrml::FieldType::SFTime>(value))) return;
            if (field == TimeSensor::enabled && !std::get<bool>(value) && ts->clock.active()) {
                setAndEmit(node, field, value);
                tf.enabled = false;
                TimeSensorEvents ev = ts->clock.disable(tf, now_);
                if (ev.fraction) sendOut(node, TimeSensor::fraction_changed, *ev.fraction);
                if (ev.time) sendOut(node, TimeSensor::time, vrml::timeValue(*ev.time));
                if (ev.isActive) sendOut(node, TimeSensor::isActive, *ev.isActive);
                return;
            }
        }
        break;
    }
    case NodeKind::AudioClip:
    case NodeKind::MovieTexture:
        if (!mediaAccepts(node, field, value)) return;
        break;
    case NodeKind::Viewpoint:
    case NodeKind::OrthoViewpoint:
    case NodeKind::NavigationInfo:
    case NodeKind::Background:
    case NodeKind::Fog:
        if (node.type().field(field).name == "set_bind") {
            handleBind(np, std::get<bool>(value));
            return;
        }
        break;
    default:
        if (isGrouping(node.kind()) && f.access == Access::EventIn) {
            handleGrouping(node, field, value);
            return;
        }
        break;
    }

    if (f.access == Access::ExposedField) {
        setAndEmit(node, field, value);
        return;
    }
    if (f.access == Access::EventIn && f.name.starts_with("set_")) {
        // set_coordIndex and friends write the field of the same name (§6.23 etc.).
        int target = node.type().find(std::string_view(f.name).substr(4));
        if (target >= 0 && node.type().field(FieldIndex(target)).type == f.type) node.set(FieldIndex(target), value);
    }
}

void Runtime::handleGrouping(Node &node, FieldIndex field, const FieldValue &value)
{
    const NodeType &t = node.type();
    int children = t.find("children");
    if (children < 0) return;
    const auto &list = std::get<std::vector<NodePtr>>(value);
    std::vector<NodePtr> kids = node.mfNode(FieldIndex(children));
    if (t.field(field).name == "addChildren") {
        for (const NodePtr &c : list)
            if (c && std::find(kids.begin(), kids.end(), c) == kids.end()) {
                kids.push_back(c);
                indexNode(c);
            }
    } else {
        kids.erase(std::remove_if(kids.begin(), kids.end(),
                                  [&](const NodePtr &c) { return std::find(list.begin(), list.end(), c) != list.end(); }),
                   kids.end());
    }
    structureDirty_ = true;
    setAndEmit(node, FieldIndex(children), kids);
}

void Runtime::handleInterpolator(Node &node, float fraction)
{
    switch (node.kind()) {
    case NodeKind::ScalarInterpolator:
        if (auto v = interpolateScalar(node.mfFloat(ScalarInterpolator::key), node.mfFloat(ScalarInterpolator::keyValue),
                                       fraction))
            sendOut(node, ScalarInterpolator::value_changed, *v);
        break;
    case NodeKind::PositionInterpolator: {
        const auto &kv = node.mfVec3f(PositionInterpolator::keyValue);
        static_assert(sizeof(Vec3) == sizeof(vrml::Vec3f));
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        if (auto v = interpolatePosition(node.mfFloat(PositionInterpolator::key), values, fraction))
            sendOut(node, PositionInterpolator::value_changed, toVrml(*v));
        break;
    }
    case NodeKind::ColorInterpolator: {
        const auto &kv = node.mfColor(ColorInterpolator::keyValue);
        static_assert(sizeof(Vec3) == sizeof(vrml::ColorRGB));
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        if (auto v = interpolateColor(node.mfFloat(ColorInterpolator::key), values, fraction))
            sendOut(node, ColorInterpolator::value_changed, ColorRGB{v->x, v->y, v->z});
        break;
    }
    case NodeKind::OrientationInterpolator: {
        const auto &kv = node.mfRotation(OrientationInterpolator::keyValue);
        std::vector<Rotation> values;
        values.reserve(kv.size());
        for (const auto &r : kv) values.push_back(toRotation(r));
        if (auto v = interpolateOrientation(node.mfFloat(OrientationInterpolator::key), values, fraction))
            sendOut(node, OrientationInterpolator::value_changed, toVrml(*v));
        break;
    }
    case NodeKind::CoordinateInterpolator:
    case NodeKind::NormalInterpolator: {
        const bool normals = node.is(NodeKind::NormalInterpolator);
        const auto &kv = node.mfVec3f(normals ? FieldIndex(NormalInterpolator::keyValue)
                                              : FieldIndex(CoordinateInterpolator::keyValue));
        const auto &key = node.mfFloat(normals ? FieldIndex(NormalInterpolator::key)
                                               : FieldIndex(CoordinateInterpolator::key));
        std::span<const Vec3> values(reinterpret_cast<const Vec3 *>(kv.data()), kv.size());
        std::vector<Vec3> out;
        bool ok = normals ? interpolateNormals(key, values, fraction, out)
                          : interpolateCoordinates(key, values, fraction, out);
        if (ok) {
            std::vector<vrml::Vec3f> v(out.size());
            for (std::size_t i = 0; i < out.size(); ++i) v[i] = toVrml(out[i]);
            sendOut(node, normals ? FieldIndex(NormalInterpolator::value_changed)
                               : FieldIndex(CoordinateInterpolator::value_changed),
                 std::move(v));
        }
        break;
    }
    default: break;
    }
}

// ---------------------------------------------------------------- bindables (§4.6.10)

NodePtr Runtime::bound(NodeKind kind) const
{
    auto it = bindStacks_.find(kind);
    return it == bindStacks_.end() || it->second.empty() ? nullptr : it->second.back();
}

void Runtime::bind(const NodePtr &node)
{
    if (!node) return;
    int f = node->type().find("set_bind");
    if (f >= 0) sendEvent(node, FieldIndex(f), true);
}

void Runtime::handleBind(const NodePtr &node, bool on)
{
    const NodeKind kind = vrml::bindableStack(node->kind());
    auto &stack = bindStacks_[kind];
    const int isBound = node->type().find("isBound");
    const int bindTime = node->type().find("bindTime");
    NodePtr oldTop = stack.empty() ? nullptr : stack.back();
    if (on) {
        if (oldTop == node) return;
        stack.erase(std::remove(stack.begin(), stack.end(), node), stack.end());
        if (oldTop) sendOut(*oldTop, FieldIndex(isBound), false);
        stack.push_back(node);
        sendOut(*node, FieldIndex(isBound), true);
        if (bindTime >= 0) sendOut(*node, FieldIndex(bindTime), vrml::timeValue(now_));
    } else {
        if (oldTop != node) {
            stack.erase(std::remove(stack.begin(), stack.end(), node), stack.end());
            return;
        }
        stack.pop_back();
        sendOut(*node, FieldIndex(isBound), false);
        if (!stack.empty()) {
            sendOut(*stack.back(), FieldIndex(isBound), true);
            if (bindTime >= 0) sendOut(*stack.back(), FieldIndex(bindTime), vrml::timeValue(now_));
        }
    }
    if (onBindChanged && bound(kind) != oldTop) onBindChanged(kind, bound(kind));
}

void Runtime::bindFirst()
{
    for (const NodePtr &first : firstBindables_) queue(first, FieldIndex(first->type().find("set_bind")), true);
}

// ---------------------------------------------------------------- time

void Runtime::start(double worldTime)
{
    if (started_) return;
    started_ = true;
    now_ = worldTime;
    beginCascade();
    bindFirst();
    runCascade();
    scripts_->initializeAll(now_);
    runCascade();
}

void Runtime::stop()
{
    if (stopped_ || !started_) return;
    stopped_ = true;
    scripts_->shutdownAll(now_);
}

void Runtime::advance(double worldTime)
{
    if (stopped_) return;
    if (!started_) start(worldTime);
    now_ = worldTime;
    beginCascade();
    // Inside the cascade: what the scripts send now is routed with this frame's events.
    ++cascadeDepth_;
    scripts_->beginFrame(now_);
    --cascadeDepth_;
    tickTimeSensors();
    if (!media_.empty()) tickMedia();
    if (!proximitySensors_.empty()) tickProximity();
    if (!visibilitySensors_.empty()) tickVisibility();
    if (!loadSensors_.empty()) tickLoadSensors();
    runCascade();
}

void Runtime::simulate(double startTime, double seconds, double step)
{
    if (!(step > 0)) step = 1.0 / 60;
    const long n = seconds > 0 ? long(std::ceil(seconds / step)) : 0;
    advance(startTime);
    for (long i = 1; i <= n; ++i) {
        scripts_->waitForLoads(5.0);
        advance(startTime + std::min(seconds, double(i) * step));
    }
}

double Runtime::nextWakeTime() const
{
    if (scripts_ && scripts_->pending()) return now_;
    double wake = std::numeric_limits<double>::infinity();
    for (const auto &ts : timeSensors_) {
        wake = std::min(wake, ts->clock.nextChange(timeSensorFields(*ts->node), now_));
        if (wake <= now_) break;
    }
    for (const LoadWatch &w : loadSensors_) {
        if (!w.active) continue;
        const double timeOut = w.sensor->sfTime(LoadSensor::timeOut);
        // Content reported between frames is picked up on the next one.
        wake = std::min(wake, timeOut > 0 ? w.since + timeOut : now_ + 0.25);
    }
    return std::min(wake, nextMediaWake());
}

void Runtime::tickTimeSensors()
{
    for (auto &ts : timeSensors_) {
        Node &n = *ts->node;
        const TimeSensorFields f = timeSensorFields(n);
        if (!ts->clock.active() && !f.enabled) continue;
        TimeSensorEvents ev = ts->clock.tick(f, now_);
        if (!ev.any()) continue;
        lastRecNode_ = &n;
        lastRec_ = ts->rec;
        if (ev.isActive && *ev.isActive) sendOut(n, TimeSensor::isActive, true);
        if (ev.cycleTime) sendOut(n, TimeSensor::cycleTime, vrml::timeValue(*ev.cycleTime));
        if (ev.fraction) sendOut(n, TimeSensor::fraction_changed, *ev.fraction);
        if (ev.time) sendOut(n, TimeSensor::time, vrml::timeValue(*ev.time));
        if (ev.isActive && !*ev.isActive) sendOut(n, TimeSensor::isActive, false);
    }
}

} // namespace vistaro::runtime
