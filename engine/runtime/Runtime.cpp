/*
 * Runs a world's events and time by passing each call on to a set of parts that share one event
 * cascade, one viewer state and one pick scene. Indexing walks the nodes, hands each to the part
 * that drives it and adds the routes; the cascade then calls back into deliver(), which applies an
 * event according to the node's kind. advance() is the frame: it sets the time, opens a cascade,
 * swaps in finished Inline content, lets scripts, clocks and sensors send, and runs the queue.
 * advance(), key() and pointer() start the world if needed, and after stop() advance() does
 * nothing.
 */
#include "Runtime.h"

#include "runtime/detail/BindableStacks.h"
#include "Browser.h"
#include "runtime/detail/Collision.h"
#include "runtime/detail/EnvironmentSensors.h"
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/InlineReads.h"
#include "runtime/detail/Keys.h"
#include "runtime/detail/LoadSensors.h"
#include "runtime/detail/Media.h"
#include "runtime/detail/PickScene.h"
#include "runtime/detail/PointerSensors.h"
#include "runtime/detail/ScriptContext.h"
#include "runtime/detail/TimeSensors.h"
#include "runtime/detail/EventUtilities.h"
#include "runtime/detail/ScriptHost.h"
#include "geometry/Build.h"
#include "geometry/Mesh.h"
#include "vrml/Url.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vistaro::runtime {

using namespace vistaro::vrml;

// The order of the members matters: they are built as declared, and later parts are handed earlier
// ones. events must precede the parts that send, inlines must precede loads, and viewer and pick
// must precede the sensors that use them. The constructor also reads the Runtime's scene_ and
// options_, which must be set before it runs.
struct Runtime::Parts final : EventCascade::Receiver {
    explicit Parts(Runtime &rt)
        : rt(rt), events(*this), bindables(events, rt.onBindChanged), timeSensors(events), media(events), keys(events),
          inlines(rt.options_.contentFetcher), loads(events, inlines), pick(rt.scene_, rt.options_.meshBuilder, viewer),
          pointers(events, pick, rt.scene_), environment(events, pick, viewer)
    {
    }
    void deliver(const NodePtr &node, FieldIndex field, const FieldValue &value) override
    {
        rt.deliver(node, field, value);
    }
    void roundDone() override { rt.roundDone(); }
    void reached(const NodePtr &node) override { rt.indexNode(node); }

    Runtime &rt;
    ViewerState viewer;
    // Nodes already indexed. The pointers keep nothing alive, so a node that leaves the world has
    // to be erased here, as replaceContent() does.
    std::unordered_set<const Node *> known;
    std::unordered_map<const Node *, std::string> bases; // Scripts and Anchors not from the world's file
    EventCascade events;
    BindableStacks bindables;
    TimeSensors timeSensors;
    MediaClips media;
    KeySensors keys;
    InlineReads inlines;
    LoadSensors loads;
    PickScene pick;
    PointerSensors pointers;
    EnvironmentSensors environment;
    // Declared before scripts because the host is built on it; members are destroyed in reverse
    // order, so the host goes first.
    std::unique_ptr<ScriptSide> scriptSide;
    std::unique_ptr<ScriptHost> scripts;
};

// The script host's view of the runtime.
class Runtime::ScriptSide final : public ScriptContext {
public:
    explicit ScriptSide(Runtime &rt) : rt_(rt) {}
    BrowserHost &browser() override { return rt_.browser(); }
    double now() const override { return rt_.now(); }
    std::string worldUrl() override
    {
        // The browser's own answer comes first, and the scene's URL serves only when that is
        // empty. With neither, the result is an empty string.
        std::string u = rt_.browser().worldUrl();
        if (u.empty() && rt_.scene_) u = rt_.scene_->url;
        return u;
    }
    const std::string &baseOf(const Node &node) const override { return rt_.baseOf(node); }
    void sendOut(Node &script, FieldIndex eventOut, const FieldValue &value) override
    {
        rt_.p_->events.sendOut(script, eventOut, value);
    }
    bool write(const NodePtr &node, FieldIndex field, const FieldValue &value) override
    {
        // Takes the path for outside writes, which applies the value at once if a cascade is
        // running, instead of queueing it.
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
        // The routes go in before the nodes because adoptNodes() may initialize new scripts
        // straight away, and what those send needs its routes.
        for (const Route &r : created.routes) rt_.addRoute(r);
        rt_.adoptNodes(created.roots, base);
    }

private:
    Runtime &rt_;
};

Runtime::Runtime(std::shared_ptr<Scene> scene) : Runtime(std::move(scene), Options{}) {}

Runtime::Runtime(std::shared_ptr<Scene> scene, Options options)
    : scene_(std::move(scene)), options_(std::move(options)), p_(std::make_unique<Parts>(*this))
{
    // The default builder looks up the browser and the node's base when it is called, so a
    // geometry problem is reported against the file, line and column the node came from. It
    // captures this, so it must not outlive the Runtime.
    if (!options_.meshBuilder)
        options_.meshBuilder = [this](const Node &g) {
            vrml::DiagnosticAt at(browser(), baseOf(g), g.line, g.column);
            return geometry::buildGeometry(g, at);
        };
    // A browser given in the options stays the caller's and must outlive this object; only the
    // default one is owned here.
    if (!options_.browser) {
        defaultBrowser_ = std::make_unique<BrowserHost>();
        options_.browser = defaultBrowser_.get();
    }
    // Both must exist before the indexing below, which hands Script nodes to the host.
    p_->scriptSide = std::make_unique<ScriptSide>(*this);
    p_->scripts = std::make_unique<ScriptHost>(*p_->scriptSide, options_.scripts);
    if (options_.replacing) { // the new world keeps the old one's URL
        // The replaced Runtime must still be alive here. Its bases are copied before indexing, and
        // since indexNode() uses emplace, a copied entry is not overwritten.
        p_->bases = options_.replacing->p_->bases;
        options_.replacing = nullptr;
    }
    if (scene_) {
        for (const NodePtr &r : scene_->roots) indexNode(r);
        indexRoutes(scene_->routes);
        // Here rather than in start(): a Runtime is built where the world was read, and
        // walking a big world four times would hold up the thread that starts it.
        p_->bindables.noteFirst(*scene_);
    }
}

Runtime::~Runtime()
{
    // The scripts get their shutdown while all the parts still work. The host is then released
    // before the parts it can reach through ScriptSide.
    stop();
    p_->scripts.reset();
}

BrowserHost &Runtime::browser() { return *options_.browser; }
double Runtime::now() const { return p_->events.now(); }
void Runtime::setEventObserver(EventObserver f) { p_->events.setObserver(std::move(f)); }
void Runtime::setViewer(const ViewerState &v) { p_->viewer = v; }
const ViewerState &Runtime::viewer() const { return p_->viewer; }
const ScriptHost &Runtime::scriptHost() const { return *p_->scripts; }
std::uint64_t Runtime::eventCount() const { return p_->events.eventCount(); }
std::size_t Runtime::scriptCount() const { return p_->scripts->count(); }
bool Runtime::scriptDisabled(const Node &script) const { return p_->scripts->disabled(script); }

// ---------------------------------------------------------------- indexing

namespace {

// Which part runs a node and what an event to it does beyond setting a field: a new sensor,
// interpolator or bindable is one entry here.
enum class Part : std::uint8_t { None, Time, Media, Environment, Keys, Loads, Scripts };
enum class Events : std::uint8_t { Field, Script, Interpolator, Utility, Time, Media, Bind, Inline };

struct NodeRole {
    NodeKind kind;
    Part part = Part::None;
    Events events = Events::Field;
};

// A kind without a row keeps the defaults: no part drives it, and events to it take the Field
// path. Sound is known to the media part but has no clock, so its events stay plain field writes.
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
    {NodeKind::Inline, Part::None, Events::Inline},
};

// Spreads the table into an array indexed by kind, at compile time, so the lookup for each event
// is one array access. Kinds without a row get their own number and the defaults; if a kind had
// two rows, the later would win.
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
    // Inserting before descending stops the walk at shared nodes and at cycles. It also means a
    // known node's children are not walked again, so code that adds a child later must index that
    // child itself.
    if (!n || !p_->known.insert(n.get()).second) return;
    // Only kinds that need their file's URL later are noted, and only when it differs from the
    // world's. baseOf() answers with the world's URL for the others.
    if (base && scene_ && *base != scene_->url &&
        (n->is(NodeKind::Script) || n->is(NodeKind::Anchor) || n->is(NodeKind::AudioClip) ||
         n->is(NodeKind::MovieTexture) || n->is(NodeKind::Inline)))
        p_->bases.emplace(n.get(), *base);
    switch (nodeRole(n->kind()).part) {
    case Part::Time: p_->timeSensors.add(n); break;
    case Part::Media: p_->media.add(n); break;
    case Part::Environment: p_->environment.add(n); break;
    case Part::Keys: p_->keys.add(n); break;
    case Part::Loads: p_->loads.add(n); break;
    case Part::Scripts: p_->scripts->add(n); break;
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
        // Nodes of a prototype's body take the base found for this instance, if there is one, and
        // otherwise the base of the surrounding file.
        const std::string *library = vrml::contentBase(*n);
        for (const NodePtr &b : pi->body) indexNode(b, library ? library : base);
        // Records the outward half of the IS links: the inner node learns which interface field of
        // the instance its output stands for. The inward half is handled in deliver(), which
        // passes interface events to the inner fields.
        for (const IsMapping &m : pi->is) {
            if (!m.inner) continue;
            Access a = t.field(m.interfaceField).access;
            if (a == Access::EventOut || a == Access::ExposedField)
                p_->events.rec(*m.inner).isOut.push_back({m.innerField, n.get(), m.interfaceField});
        }
        indexRoutes(pi->routes);
    }
    // Covers content that is already present when the Inline is indexed. Content read later comes
    // in through replaceContent().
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
    p_->pick.markDirty();
    // Before the start nothing is initialized here, because start() initializes all the scripts
    // together.
    if (started_) p_->scripts->initializeNew(now());
}

const std::string &Runtime::baseOf(const Node &node) const
{
    // The result is a reference, so the case without a scene needs a string that outlives the
    // call. A reference to an entry in bases holds only until that node's content is replaced.
    static const std::string none;
    auto it = p_->bases.find(&node);
    return it != p_->bases.end() ? it->second : scene_ ? scene_->url : none;
}

// ---------------------------------------------------------------- routes

bool Runtime::addRoute(const Route &r) { return p_->events.addRoute(r); }
bool Runtime::deleteRoute(const Route &r) { return p_->events.deleteRoute(r); }

namespace {
// Turns event names into field indexes. A null node or an unknown name gives false and leaves r as
// it was, so the callers' && never adds or deletes a half-filled route.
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

void Runtime::roundDone() { p_->scripts->eventsProcessed(now()); }

bool Runtime::sendEvent(const NodePtr &node, const std::string &eventIn, const FieldValue &value)
{
    if (!node) return false;
    int i = node->type().findEventIn(eventIn);
    return i >= 0 && sendEvent(node, FieldIndex(i), value);
}

bool Runtime::sendEvent(const NodePtr &node, FieldIndex eventIn, const FieldValue &value)
{
    // An event is refused, with nothing changed, for a null node, an index out of range, a field
    // that takes no input or a value of another type. Values are not converted: a float sent to an
    // SFTime field returns false.
    if (!node || eventIn >= node->fieldCount()) return false;
    const FieldInfo &f = node->type().field(eventIn);
    if ((f.access != Access::EventIn && f.access != Access::ExposedField) || f.type != typeOf(value)) return false;
    // The node may be new to this world. Indexing it first gives its part, such as the clocks or
    // the script host, the chance to know it before the event arrives.
    indexNode(node);
    // Inside a running cascade the event joins that one, so begin() is skipped.
    if (!p_->events.running()) p_->events.begin();
    p_->events.queue(node, eventIn, value);
    p_->events.run();
    return true;
}

bool Runtime::deliverExternal(const NodePtr &node, FieldIndex field, const FieldValue &value)
{
    if (!node || field >= node->fieldCount()) return false;
    const FieldInfo &f = node->type().field(field);
    // The type check comes before both kinds of write, so a mismatch never reaches a field.
    // Output-only fields pass this test but are refused at the end.
    if (f.type != typeOf(value)) return false;
    if (f.access == Access::EventIn || f.access == Access::ExposedField) {
        indexNode(node);
        if (p_->events.running()) {
            // From a script call: applied now so the script reads back what it wrote.
            deliver(node, field, value);
        } else {
            p_->events.begin();
            p_->events.queue(node, field, value);
            p_->events.run();
        }
        return true;
    }
    if (f.access == Access::Field) { // direct writes to plain fields (directOutput)
        // A plain field has no event, so the value is set without emitting or queueing. The pick
        // scene is flagged whatever the node's kind, since no affectsPicking() test is made on
        // this path.
        node->set(field, value);
        p_->pick.markDirty();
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
// Kinds whose events can change what a ray meets or where a sensor lies. A new kind that shapes
// the scene must be listed here, or pick results stay stale after its events.
bool affectsPicking(NodeKind k)
{
    if (vrml::isGeometryNode(k)) return true;
    switch (k) {
    case NodeKind::Group: case NodeKind::Transform: case NodeKind::Anchor: case NodeKind::Billboard:
    case NodeKind::Collision: case NodeKind::Switch: case NodeKind::LOD: case NodeKind::Shape: case NodeKind::Inline:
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
    // This only flags the pick scene. pick() and constrainMove() call ensure() before they use it,
    // so many events in one cascade need not each cause a rebuild.
    if (affectsPicking(node.kind())) p_->pick.markDirty();

    if (ProtoInstance *pi = node.protoInstance()) {
        // The instance keeps its own copy of the value so that the interface field reads back
        // correctly; an eventIn has nothing to keep. Each mapped inner field then gets the event
        // through deliver() again, which also handles nested prototypes.
        if (f.access == Access::ExposedField || f.access == Access::Field) node.set(field, value);
        for (const IsMapping &m : pi->is)
            if (m.interfaceField == field && m.inner) deliver(m.inner, m.innerField, value);
        return;
    }

    // A case that returns has dealt with the event completely. One that breaks leaves it to the
    // general handling after the switch, which sets exposed fields and set_ events.
    switch (nodeRole(node.kind()).events) {
    case Events::Script:
        p_->scripts->deliver(node, field, value, now());
        return;
    case Events::Interpolator:
        if (f.access == Access::EventIn) { // set_fraction
            runInterpolator(p_->events, node, std::get<float>(value));
            return;
        }
        break;
    case Events::Utility:
        if (runEventUtility(p_->events, node, field, value)) return;
        break;
    case Events::Time:
        if (p_->timeSensors.take(node, field, value)) return;
        break;
    case Events::Media:
        // An event the clip's clock refuses is dropped here, so the field keeps its old value and
        // nothing is emitted.
        if (!p_->media.accepts(node, field, value)) return;
        break;
    case Events::Bind:
        if (node.type().field(field).name == "set_bind") {
            p_->bindables.setBind(np, std::get<bool>(value));
            return;
        }
        break;
    case Events::Inline:
        if (f.access == Access::ExposedField) {
            // The comparison has to come before the write, which overwrites the old value.
            // inlineChanged() has to come after it, because it reads the new url and load from the
            // node.
            const bool changed = node.get(field) != value;
            p_->events.setAndEmit(node, field, value);
            inlineChanged(np, field, changed);
            return;
        }
        break;
    case Events::Field:
        // Only the input events that edit the child list go this way. Writing the whole children
        // field is an exposedField event and takes the general path below.
        if (isGrouping(node.kind()) && f.access == Access::EventIn) {
            handleGrouping(node, field, value);
            return;
        }
        break;
    }

    if (f.access == Access::ExposedField) {
        p_->events.setAndEmit(node, field, value);
        return;
    }
    if (f.access == Access::EventIn && f.name.starts_with("set_")) {
        // set_coordIndex and friends write the field of the same name (§6.23 etc.).
        int target = node.type().find(std::string_view(f.name).substr(4));
        // For set_coordIndex the name from position 4 on is coordIndex. If no such field exists or
        // its type differs, the event has no effect.
        if (target >= 0 && node.type().field(FieldIndex(target)).type == f.type) node.set(FieldIndex(target), value);
    }
}

void Runtime::handleGrouping(Node &node, FieldIndex field, const FieldValue &value)
{
    const NodeType &t = node.type();
    int children = t.find("children");
    if (children < 0) return;
    const auto &list = std::get<std::vector<NodePtr>>(value);
    // Works on a copy, so the node's list changes once, in setAndEmit(), and not while it is being
    // edited.
    std::vector<NodePtr> kids = node.mfNode(FieldIndex(children));
    if (t.field(field).name == "addChildren") {
        // Nulls and children already present are skipped, including repeats within the list:
        // adding [A, B, B] to [A] gives [A, B].
        for (const NodePtr &c : list)
            if (c && std::find(kids.begin(), kids.end(), c) == kids.end()) {
                kids.push_back(c);
                indexNode(c);
            }
    } else {
        // Reached for any event name other than addChildren. Every occurrence of a listed node is
        // removed, and the order of the rest is kept.
        kids.erase(std::remove_if(kids.begin(), kids.end(),
                                  [&](const NodePtr &c) { return std::find(list.begin(), list.end(), c) != list.end(); }),
                   kids.end());
    }
    p_->pick.markDirty();
    p_->events.setAndEmit(node, FieldIndex(children), kids);
}

// ---------------------------------------------------------------- bindables (§4.6.10)

NodePtr Runtime::bound(NodeKind kind) const { return p_->bindables.bound(kind); }

void Runtime::bind(const NodePtr &node)
{
    if (!node) return;
    int f = node->type().find("set_bind");
    // Goes through sendEvent(), so binding from outside runs a cascade just as a routed set_bind
    // does. Nodes without set_bind are ignored.
    if (f >= 0) sendEvent(node, FieldIndex(f), true);
}

// ---------------------------------------------------------------- time

void Runtime::start(double worldTime)
{
    if (started_) return;
    started_ = true;
    // The time is set first because everything below is stamped with it. The first bindables are
    // bound and their events routed before any script is initialized; the second run then delivers
    // what the scripts sent while initializing.
    p_->events.setNow(worldTime);
    p_->events.begin();
    p_->bindables.bindFirst();
    p_->events.run();
    p_->scripts->initializeAll(now());
    p_->events.run();
}

void Runtime::stop()
{
    // A world that never started has no scripts to shut down. started_ stays true afterwards, so a
    // stopped world cannot be started again.
    if (stopped_ || !started_) return;
    stopped_ = true;
    p_->scripts->shutdownAll(now());
}

void Runtime::advance(double worldTime)
{
    if (stopped_) return;
    // The first call starts the world and then goes on to a full frame at the same time, so the
    // clocks and sensors already tick once.
    if (!started_) start(worldTime);
    p_->events.setNow(worldTime);
    p_->events.begin();
    // Finished content is swapped in after begin(), since unbinding old nodes can send events, and
    // before the ticks, so that new clocks and sensors take part in this frame.
    if (p_->inlines.pending()) takeContent();
    // Inside the cascade: what the scripts send now is routed with this frame's events.
    p_->events.enter();
    p_->scripts->beginFrame(now());
    p_->events.leave();
    p_->timeSensors.tick();
    if (!p_->media.empty()) p_->media.tick();
    p_->environment.tick();
    if (!p_->loads.empty()) p_->loads.tick();
    // The parts above have put their events in the queue by now; this routes them together, with
    // one timestamp.
    p_->events.run();
}

void Runtime::simulate(double startTime, double seconds, double step)
{
    // Written as a negated test so that NaN falls back to 1/60 too, along with zero and negative
    // steps.
    if (!(step > 0)) step = 1.0 / 60;
    // Rounded up so that the last step reaches the end: 1 second at step 0.3 gives n = 4, with
    // frames at 0, 0.3, 0.6, 0.9 and 1.0 after the start, the last one capped by min.
    const long n = seconds > 0 ? long(std::ceil(seconds / step)) : 0;
    advance(startTime);
    for (long i = 1; i <= n; ++i) {
        p_->scripts->waitForLoads(5.0);
        p_->inlines.wait(5.0);
        // The time is computed from i rather than summed up, so rounding errors do not build up
        // over a long run.
        advance(startTime + std::min(seconds, double(i) * step));
    }
}

double Runtime::nextWakeTime() const
{
    // Waiting script work asks for a frame at once. Otherwise the earliest of the four sources
    // counts; the environment sensors are not among them, so a viewer that moves has to call
    // advance() for them to notice.
    if (p_->scripts && p_->scripts->pending()) return now();
    return std::min({p_->timeSensors.nextChange(), p_->loads.nextChange(), p_->media.nextChange(),
                     p_->inlines.nextLook(now())});
}

// ---------------------------------------------------------------- media, keys, content

std::vector<Runtime::MediaInfo> Runtime::media() const
{
    return p_->media.info([this](const Node &n) -> const std::string & { return baseOf(n); });
}

void Runtime::setMediaDuration(const Node &clip, double seconds)
{
    // Load sensors hear of the clip only when the media part reports that it took the new
    // duration. A length of 0 or less counts as a failed load.
    if (p_->media.setDuration(clip, seconds)) p_->loads.setContentLoaded(clip, seconds > 0);
}

std::vector<Runtime::SoundAt> Runtime::sounds() { return p_->media.sounds(p_->pick); }

void Runtime::setContentLoaded(const Node &node, bool ok) { p_->loads.setContentLoaded(node, ok); }

bool Runtime::wantsKeys() const { return p_->keys.wantsKeys(); }

bool Runtime::key(const KeyInput &input)
{
    // Input may come before the first frame. Starting here makes sure that scripts are initialized
    // and the first bindables bound before they see it.
    if (!started_) start(now());
    return p_->keys.key(input);
}

// ---------------------------------------------------------------- pointer, picking, collision

PointerResult Runtime::pointer(const Ray &ray, bool buttonDown)
{
    if (!started_) start(now());
    PointerResult res = p_->pointers.pointer(ray, buttonDown);
    // Only the Runtime knows which file a node came from, so the base for resolving the anchor's
    // relative URLs is filled in here.
    if (res.anchor) res.anchorBase = baseOf(*res.anchor);
    p_->events.run();
    return res;
}

void Runtime::pointerLeft()
{
    p_->pointers.pointerLeft();
    // Leaving can send sensor events, and no frame need follow, so they are run now.
    p_->events.run();
}

std::optional<InstanceBvh::Hit> Runtime::pick(const Ray &ray, bool forCollision)
{
    p_->pick.ensure();
    // The distance is unlimited. ensure() has to come first, or the ray would meet the scene as it
    // was before the last changes.
    return p_->pick.bvh().intersect(ray, std::numeric_limits<float>::infinity(), forCollision);
}

AvatarSize Runtime::avatarSize() const { return avatarSizeOf(bound(NodeKind::NavigationInfo).get()); }

MoveResult Runtime::constrainMove(Vec3 from, Vec3 to, const AvatarSize &avatar, MoveMode mode)
{
    p_->pick.ensure();
    return moveAvatar(p_->pick, p_->events, from, to, avatar, mode);
}

// ---------------------------------------------------------------- Inline content at run time

namespace {

// Every node of a read file and of the files it inlined: what leaves with an Inline's content.
void collectContent(const Scene &scene, NodeSet &out)
{
    // Uses its own stack, so a deep scene does not use up the call stack; only nested Inlines
    // recurse. allNodes is added to the roots so that nodes the roots do not reach are collected
    // as well.
    std::vector<const Node *> todo;
    for (const NodePtr &n : scene.roots) todo.push_back(n.get());
    for (const NodePtr &n : scene.allNodes) todo.push_back(n.get());
    while (!todo.empty()) {
        const Node *n = todo.back();
        todo.pop_back();
        // The output set doubles as the list of visited nodes, which ends the walk at cycles and
        // shared nodes.
        if (!n || !out.insert(n).second) continue;
        // A Script's node fields may hold nodes of the world around (sent to it): not content.
        for (std::size_t i = 0; !n->is(NodeKind::Script) && i < n->fieldCount(); ++i) {
            const FieldValue &v = n->get(FieldIndex(i));
            if (const auto *one = std::get_if<NodePtr>(&v)) todo.push_back(one->get());
            else if (const auto *many = std::get_if<std::vector<NodePtr>>(&v))
                for (const NodePtr &c : *many) todo.push_back(c.get());
        }
        if (const ProtoInstance *pi = n->protoInstance())
            for (const NodePtr &b : pi->body) todo.push_back(b.get());
        if (n->is(NodeKind::Inline) && n->inlineScene()) collectContent(*n->inlineScene(), out);
    }
}

std::string joined(const std::vector<std::string> &urls)
{
    std::string all;
    for (const std::string &u : urls) all += (all.empty() ? "" : " ") + u;
    return all;
}

} // namespace

void Runtime::inlineChanged(const NodePtr &inl, FieldIndex field, bool changed)
{
    const Node &n = *inl;
    const bool load = n.sfBool(Inline::load);
    // Content on show is taken out through the queue that takeContent() empties in the next frame.
    // If there is none yet, only the wanted read is dropped.
    const auto unload = [&] {
        if (n.inlineScene()) p_->inlines.empty(inl);
        else p_->inlines.drop(n);
    };
    if (field == Inline::url) {
        // Sending the same url again does nothing while its content is shown or being read. After
        // a failed read neither holds, so the same url then tries again.
        if (!changed && (n.inlineScene() || p_->inlines.wanted(n))) return; // the same file again
        if (load) {
            requestContent(inl);
        } else { // read when load turns TRUE; what the old url gave is not this Inline's any more
            unload();
        }
    } else if (field == Inline::load) {
        // ISO/IEC 19775-1 Inline: FALSE unloads the content (its scripts get shutdown, its
        // clocks and routes go); TRUE reads the url again.
        if (!load) {
            unload();
        } else if (n.inlineScene() ? p_->inlines.emptying(n) && !p_->inlines.reading(n) : !p_->inlines.wanted(n)) {
            // With content on show, a new read is needed only if that content is about to be
            // emptied and no read is under way. Without any, it is needed only if none is wanted
            // already.
            requestContent(inl);
        }
    }
}

void Runtime::requestContent(const NodePtr &inl)
{
    const std::string &base = baseOf(*inl);
    std::vector<std::string> files;
    for (const std::string &u : inl->mfString(Inline::url)) {
        // Fragments are cut from both sides before comparing, so a.wrl#Top inside a.wrl counts as
        // including itself. This finds direct self-inclusion only, not a cycle through a second
        // file.
        std::string file(stripFragment(resolveUrl(base, u)));
        if (file == stripFragment(base)) {
            browser().error("Inline " + u + " includes itself (cycle); not loaded");
            continue;
        }
        // Decided here, before any read: a network world's Inline reads no local file.
        if (!mayFollow(base, file)) {
            browser().error("Inline: " + refusedReference(file));
            continue;
        }
        files.push_back(std::move(file));
    }
    // With an empty url, or when every entry was refused, the Inline loses what it showed.
    // Otherwise the accepted files are handed over in the order of the url field.
    if (files.empty()) {
        p_->inlines.empty(inl);
    } else {
        p_->inlines.start(inl, std::move(files));
    }
    // Told in both cases, so the load sensors also learn of a request that left no file to read.
    p_->loads.contentRequested(*inl);
}

void Runtime::takeContent()
{
    for (InlineReads::Done &d : p_->inlines.take()) {
        if (!p_->known.count(d.node.get())) continue; // left with content replaced before it in this batch
        // A result without a scene is an error only if it names urls; without them the Inline was
        // emptied on purpose.
        if (!d.scene && !d.urls.empty()) browser().error("Inline: could not read " + joined(d.urls) + ": " + d.error);
        if (d.scene) {
            // At most 20 problems are reported per file, so one badly broken file does not flood
            // the browser's messages.
            int shown = 0;
            for (const Diagnostic &problem : d.scene->diagnostics)
                if (shown++ < 20) browser().report(problem);
        }
        // A failed read passes a null scene on, which removes the old content too.
        replaceContent(d.node, std::move(d.scene));
    }
}

void Runtime::replaceContent(const NodePtr &inl, std::shared_ptr<Scene> content)
{
    // The Inline owns the old scene until setInlineScene() below, so the plain pointers in gone
    // stay valid through all the forget calls. A part added to Runtime that remembers nodes needs
    // its own call here.
    if (const std::shared_ptr<Scene> &old = inl->inlineScene()) {
        NodeSet gone;
        collectContent(*old, gone);
        // Bound nodes leave their stacks first: the events this sends may go to old nodes,
        // which the cascade then forgets.
        p_->bindables.forget(gone);
        p_->inlines.forget(gone); // Inlines of the old content take nothing more
        p_->scripts->retire(gone);
        p_->timeSensors.forget(gone);
        p_->media.forget(gone);
        p_->keys.forget(gone);
        p_->environment.forget(gone);
        p_->loads.forget(gone);
        // Comes after the parts, since they may still send events for old nodes while letting go
        // of them.
        p_->events.forget(gone);
        // Without this, a node that came back, or a new one at the same address, would pass for
        // known and never be indexed, or would take the wrong base.
        for (const Node *n : gone) {
            p_->known.erase(n);
            p_->bases.erase(n);
        }
    }
    inl->setInlineScene(content);
    inl->touch(Inline::url); // the preparer watches the Inline's version
    p_->events.noteChange();
    if (content) {
        // The content's own URL becomes the base of its nodes, so their relative references
        // resolve against the file they were read from.
        adoptNodes(content->roots, content->url);
        indexRoutes(content->routes);
    } else {
        // adoptNodes() flags the pick scene in the other branch; with no new content it has to be
        // done here, or rays would still hit what was removed.
        p_->pick.markDirty();
    }
}

} // namespace vistaro::runtime
