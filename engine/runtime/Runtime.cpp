#include "Runtime.h"

#include "Browser.h"
#include "EventUtilities.h"
#include "ScriptHost.h"
#include "geometry/Build.h"
#include "geometry/Mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vistaro::runtime {

using namespace vistaro::vrml;

// The script host's view of the runtime.
class Runtime::ScriptSide final : public ScriptContext {
public:
    explicit ScriptSide(Runtime &rt) : rt_(rt) {}
    BrowserHost &browser() override { return rt_.browser(); }
    double now() const override { return rt_.now(); }
    std::string worldUrl() override
    {
        std::string u = rt_.browser().worldUrl();
        if (u.empty() && rt_.scene_) u = rt_.scene_->url;
        return u;
    }
    const std::string &baseOf(const Node &node) const override { return rt_.baseOf(node); }
    void sendOut(Node &script, FieldIndex eventOut, const FieldValue &value) override
    {
        rt_.events_.sendOut(script, eventOut, value);
    }
    bool write(const NodePtr &node, FieldIndex field, const FieldValue &value) override
    {
        return rt_.deliverExternal(node, field, value);
    }
    bool addRoute(const NodePtr &from, const std::string &eventOut, const NodePtr &to,
                  const std::string &eventIn) override
    {
        return rt_.addRoute(from, eventOut, to, eventIn);
    }
    bool deleteRoute(const NodePtr &from, const std::string &eventOut, const NodePtr &to,
                     const std::string &eventIn) override
    {
        return rt_.deleteRoute(from, eventOut, to, eventIn);
    }
    void adopt(const Scene &created, const std::string &base) override
    {
        for (const Route &r : created.routes) rt_.addRoute(r);
        rt_.adoptNodes(created.roots, base);
    }

private:
    Runtime &rt_;
};

Mat4 transformOf(const Node &t)
{
    return transformMatrix(toVec3(t.sfVec3f(Transform::translation)), toRotation(t.sfRotation(Transform::rotation)),
                           toVec3(t.sfVec3f(Transform::scale)), toRotation(t.sfRotation(Transform::scaleOrientation)),
                           toVec3(t.sfVec3f(Transform::center)));
}

Runtime::Runtime(std::shared_ptr<Scene> scene) : Runtime(std::move(scene), Options{}) {}

Runtime::Runtime(std::shared_ptr<Scene> scene, Options options)
    : scene_(std::move(scene)), options_(std::move(options)), events_(*this), bindables_(events_, onBindChanged),
      timeSensors_(events_), media_(events_), keys_(events_), loads_(events_), pick_(scene_, options_.meshBuilder, viewer_),
      pointers_(events_, pick_, scene_), environment_(events_, pick_, viewer_)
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
    scriptSide_ = std::make_unique<ScriptSide>(*this);
    scripts_ = std::make_unique<ScriptHost>(*scriptSide_, options_.scripts);
    if (options_.replacing) { // the new world keeps the old one's URL
        bases_ = options_.replacing->bases_;
        options_.replacing = nullptr;
    }
    if (scene_) {
        for (const NodePtr &r : scene_->roots) indexNode(r);
        indexRoutes(scene_->routes);
        // Here rather than in start(): a Runtime is built where the world was read, and
        // walking a big world four times would hold up the thread that starts it.
        bindables_.noteFirst(*scene_);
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

namespace {

// Which part runs a node and what an event to it does beyond setting a field: a new sensor,
// interpolator or bindable is one entry here.
enum class Part : std::uint8_t { None, Time, Media, Environment, Keys, Loads, Scripts };
enum class Events : std::uint8_t { Field, Script, Interpolator, Utility, Time, Media, Bind };

struct NodeRole {
    NodeKind kind;
    Part part = Part::None;
    Events events = Events::Field;
};

constexpr NodeRole kNodeRoles[] = {
    {NodeKind::TimeSensor, Part::Time, Events::Time},
    {NodeKind::AudioClip, Part::Media, Events::Media},
    {NodeKind::MovieTexture, Part::Media, Events::Media},
    {NodeKind::Sound, Part::Media},
    {NodeKind::ProximitySensor, Part::Environment},
    {NodeKind::VisibilitySensor, Part::Environment},
    {NodeKind::KeySensor, Part::Keys},
    {NodeKind::StringSensor, Part::Keys},
    {NodeKind::LoadSensor, Part::Loads},
    {NodeKind::Script, Part::Scripts, Events::Script},
    {NodeKind::ColorInterpolator, Part::None, Events::Interpolator},
    {NodeKind::CoordinateInterpolator, Part::None, Events::Interpolator},
    {NodeKind::NormalInterpolator, Part::None, Events::Interpolator},
    {NodeKind::OrientationInterpolator, Part::None, Events::Interpolator},
    {NodeKind::PositionInterpolator, Part::None, Events::Interpolator},
    {NodeKind::ScalarInterpolator, Part::None, Events::Interpolator},
    {NodeKind::BooleanFilter, Part::None, Events::Utility},
    {NodeKind::BooleanSequencer, Part::None, Events::Utility},
    {NodeKind::BooleanToggle, Part::None, Events::Utility},
    {NodeKind::BooleanTrigger, Part::None, Events::Utility},
    {NodeKind::IntegerSequencer, Part::None, Events::Utility},
    {NodeKind::IntegerTrigger, Part::None, Events::Utility},
    {NodeKind::TimeTrigger, Part::None, Events::Utility},
    {NodeKind::PositionInterpolator2D, Part::None, Events::Utility},
    {NodeKind::CoordinateInterpolator2D, Part::None, Events::Utility},
    {NodeKind::Viewpoint, Part::None, Events::Bind},
    {NodeKind::OrthoViewpoint, Part::None, Events::Bind},
    {NodeKind::NavigationInfo, Part::None, Events::Bind},
    {NodeKind::Background, Part::None, Events::Bind},
    {NodeKind::Fog, Part::None, Events::Bind},
};

constexpr auto kRoleByKind = [] {
    std::array<NodeRole, kStandardNodeCount + 1> byKind{}; // + ProtoInstance
    for (std::size_t i = 0; i < byKind.size(); ++i) byKind[i].kind = NodeKind(i);
    for (const NodeRole &r : kNodeRoles) byKind[std::size_t(r.kind)] = r;
    return byKind;
}();

const NodeRole &nodeRole(NodeKind kind) { return kRoleByKind[std::size_t(kind)]; }

} // namespace

void Runtime::indexNode(const NodePtr &n, const std::string *base)
{
    if (!n || !known_.insert(n.get()).second) return;
    if (base && scene_ && *base != scene_->url && (n->is(NodeKind::Script) || n->is(NodeKind::Anchor) ||
                                                    n->is(NodeKind::AudioClip) || n->is(NodeKind::MovieTexture)))
        bases_.emplace(n.get(), *base);
    switch (nodeRole(n->kind()).part) {
    case Part::Time: timeSensors_.add(n); break;
    case Part::Media: media_.add(n); break;
    case Part::Environment: environment_.add(n); break;
    case Part::Keys: keys_.add(n); break;
    case Part::Loads: loads_.add(n); break;
    case Part::Scripts: scripts_->add(n); break;
    case Part::None: break;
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
                events_.rec(*m.inner).isOut.push_back({m.innerField, n.get(), m.interfaceField});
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
    pick_.markDirty();
    if (started_) scripts_->initializeNew(now());
}

const std::string &Runtime::baseOf(const Node &node) const
{
    static const std::string none;
    auto it = bases_.find(&node);
    return it != bases_.end() ? it->second : scene_ ? scene_->url : none;
}

// ---------------------------------------------------------------- routes

bool Runtime::addRoute(const Route &r) { return events_.addRoute(r); }
bool Runtime::deleteRoute(const Route &r) { return events_.deleteRoute(r); }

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

void Runtime::roundDone() { scripts_->eventsProcessed(now()); }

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
    if (!events_.running()) events_.begin();
    events_.queue(node, eventIn, value);
    events_.run();
    return true;
}

bool Runtime::deliverExternal(const NodePtr &node, FieldIndex field, const FieldValue &value)
{
    if (!node || field >= node->fieldCount()) return false;
    const FieldInfo &f = node->type().field(field);
    if (f.type != typeOf(value)) return false;
    if (f.access == Access::EventIn || f.access == Access::ExposedField) {
        indexNode(node);
        if (events_.running()) {
            // From a script call: applied now so the script reads back what it wrote.
            deliver(node, field, value);
        } else {
            events_.begin();
            events_.queue(node, field, value);
            events_.run();
        }
        return true;
    }
    if (f.access == Access::Field) { // direct writes to plain fields (directOutput)
        node->set(field, value);
        pick_.markDirty();
        return true;
    }
    return false;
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
    if (affectsPicking(node.kind())) pick_.markDirty();

    if (ProtoInstance *pi = node.protoInstance()) {
        if (f.access == Access::ExposedField || f.access == Access::Field) node.set(field, value);
        for (const IsMapping &m : pi->is)
            if (m.interfaceField == field && m.inner) deliver(m.inner, m.innerField, value);
        return;
    }

    switch (nodeRole(node.kind()).events) {
    case Events::Script:
        scripts_->deliver(node, field, value, now());
        return;
    case Events::Interpolator:
        if (f.access == Access::EventIn) { // set_fraction
            runInterpolator(events_, node, std::get<float>(value));
            return;
        }
        break;
    case Events::Utility:
        if (runEventUtility(events_, node, field, value)) return;
        break;
    case Events::Time:
        if (timeSensors_.take(node, field, value)) return;
        break;
    case Events::Media:
        if (!media_.accepts(node, field, value)) return;
        break;
    case Events::Bind:
        if (node.type().field(field).name == "set_bind") {
            bindables_.setBind(np, std::get<bool>(value));
            return;
        }
        break;
    case Events::Field:
        if (isGrouping(node.kind()) && f.access == Access::EventIn) {
            handleGrouping(node, field, value);
            return;
        }
        break;
    }

    if (f.access == Access::ExposedField) {
        events_.setAndEmit(node, field, value);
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
    pick_.markDirty();
    events_.setAndEmit(node, FieldIndex(children), kids);
}

// ---------------------------------------------------------------- bindables (§4.6.10)

NodePtr Runtime::bound(NodeKind kind) const { return bindables_.bound(kind); }

void Runtime::bind(const NodePtr &node)
{
    if (!node) return;
    int f = node->type().find("set_bind");
    if (f >= 0) sendEvent(node, FieldIndex(f), true);
}

// ---------------------------------------------------------------- time

void Runtime::start(double worldTime)
{
    if (started_) return;
    started_ = true;
    events_.setNow(worldTime);
    events_.begin();
    bindables_.bindFirst();
    events_.run();
    scripts_->initializeAll(now());
    events_.run();
}

void Runtime::stop()
{
    if (stopped_ || !started_) return;
    stopped_ = true;
    scripts_->shutdownAll(now());
}

void Runtime::advance(double worldTime)
{
    if (stopped_) return;
    if (!started_) start(worldTime);
    events_.setNow(worldTime);
    events_.begin();
    // Inside the cascade: what the scripts send now is routed with this frame's events.
    events_.enter();
    scripts_->beginFrame(now());
    events_.leave();
    timeSensors_.tick();
    if (!media_.empty()) media_.tick();
    environment_.tick();
    if (!loads_.empty()) loads_.tick();
    events_.run();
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
    if (scripts_ && scripts_->pending()) return now();
    return std::min({timeSensors_.nextChange(), loads_.nextChange(), media_.nextChange()});
}

// ---------------------------------------------------------------- media, keys, content

std::vector<Runtime::MediaInfo> Runtime::media() const
{
    return media_.info([this](const Node &n) -> const std::string & { return baseOf(n); });
}

void Runtime::setMediaDuration(const Node &clip, double seconds)
{
    if (media_.setDuration(clip, seconds)) loads_.setContentLoaded(clip, seconds > 0);
}

std::vector<Runtime::SoundAt> Runtime::sounds() { return media_.sounds(pick_); }

void Runtime::setContentLoaded(const Node &node, bool ok) { loads_.setContentLoaded(node, ok); }

bool Runtime::wantsKeys() const { return keys_.wantsKeys(); }

bool Runtime::key(const KeyInput &input)
{
    if (!started_) start(now());
    return keys_.key(input);
}

// ---------------------------------------------------------------- pointer, picking, collision

PointerResult Runtime::pointer(const Ray &ray, bool buttonDown)
{
    if (!started_) start(now());
    PointerResult res = pointers_.pointer(ray, buttonDown);
    if (res.anchor) res.anchorBase = baseOf(*res.anchor);
    events_.run();
    return res;
}

void Runtime::pointerLeft()
{
    pointers_.pointerLeft();
    events_.run();
}

std::optional<InstanceBvh::Hit> Runtime::pick(const Ray &ray, bool forCollision)
{
    pick_.ensure();
    return pick_.bvh().intersect(ray, std::numeric_limits<float>::infinity(), forCollision);
}

AvatarSize Runtime::avatarSize() const { return avatarSizeOf(bound(NodeKind::NavigationInfo).get()); }

MoveResult Runtime::constrainMove(Vec3 from, Vec3 to, const AvatarSize &avatar, MoveMode mode)
{
    pick_.ensure();
    return moveAvatar(pick_, events_, from, to, avatar, mode);
}

} // namespace vistaro::runtime
