/*
 * Runs the ECMAScript of Script nodes, giving a script its own QJSEngine once it has source to
 * run. A delivered event is stored in the node, starts the script if it has not run yet, calls the
 * function named after the eventIn, and then sends the eventOuts the function changed back to the
 * Runtime. Field values cross the language border through fieldToJs and jsToField; nodes cross as
 * integer ids into a table the host keeps. Script text and the functions called by name run under
 * one shared watchdog thread, which must be armed before and disarmed after.
 */
#include "ScriptHost.h"

#include "Browser.h"
#include "Runtime.h"
#include "vrml/Reader.h"
#include "vrml/Url.h"

#include <QJSEngine>
#include <QJSValue>
#include <QJSValueIterator>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vistaro::runtime {

// JavaScript source that load() evaluates in a new engine ahead of the script's own text. It has
// to provide the __vrml object and the value classes (SFVec3f, MFNode and so on) that the
// conversions below look up by name.
extern const char *const kScriptPrelude;

using namespace vistaro::vrml;

// Interrupts the engine of a script call that runs past its time limit. The
// engine's interrupt flag may be set from any thread.
class ScriptWatchdog {
public:
    ScriptWatchdog() : thread_([this] { run(); }) {}
    // quit_ is set under the lock so that the thread cannot check it, miss the notification and
    // then sleep forever. The join is required: destroying a std::thread that is still joinable
    // ends the process.
    ~ScriptWatchdog()
    {
        {
            std::lock_guard l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // The notification wakes the thread from either of its waits, so that it picks up the new
    // deadline. Pair it with disarm(), which tells whether the time ran out.
    void arm(QJSEngine *e, double seconds)
    {
        {
            std::lock_guard l(m_);
            engine_ = e;
            fired_ = false;
            // steady_clock does not move when the system time is set, so the limit measures
            // elapsed time. The cast turns fractional seconds into the clock's whole ticks: 0.5
            // becomes 500 milliseconds' worth.
            deadline_ = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
        }
        cv_.notify_all();
    }
    // True when the call was interrupted.
    bool disarm()
    {
        // run() interrupts only while holding this lock, so once engine_ is cleared here no late
        // interrupt can reach the engine after the call has returned.
        std::lock_guard l(m_);
        engine_ = nullptr;
        return fired_;
    }

private:
    // The thread holds the mutex except while waiting. With no engine armed it sleeps without a
    // timeout, so an idle world costs no wakeups.
    void run()
    {
        std::unique_lock l(m_);
        while (!quit_) {
            if (!engine_) {
                cv_.wait(l);
                continue;
            }
            // A timeout alone proves nothing: before the lock is taken again, disarm() may have
            // cleared engine_ or arm() may have set a later deadline. Both are therefore checked
            // again under the lock.
            if (cv_.wait_until(l, deadline_) == std::cv_status::timeout && engine_ &&
                std::chrono::steady_clock::now() >= deadline_) {
                engine_->setInterrupted(true);
                fired_ = true;
                // Sends the thread back to its idle wait, so one arm() interrupts at most once.
                // The engine's flag stays set until the caller clears it.
                engine_ = nullptr;
            }
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    QJSEngine *engine_ = nullptr;
    std::chrono::steady_clock::time_point deadline_;
    bool fired_ = false, quit_ = false;
    std::thread thread_;
};

// State of one Script node. It is held by unique_ptr, so its address stays the same while the list
// of scripts grows; the bridge and the lookup by node rely on that.
struct ScriptHost::Script {
    NodePtr node;
    std::unique_ptr<QJSEngine> engine;
    std::unique_ptr<QObject> bridge;
    // loaded and initialized record that the step was begun, not that it succeeded, so a failed
    // script is not tried again. Nothing here resets disabled. gotEvents marks scripts whose
    // eventsProcessed() is due.
    bool loaded = false, initialized = false, disabled = false, gotEvents = false;
    std::string name; // for messages
};

// The native side of the prelude's __bridge: node fields and the Browser calls.
class ScriptBridge : public QObject {
    Q_OBJECT
public:
    ScriptBridge(ScriptHost &host, ScriptHost::Script &script) : host_(host), script_(script) {}

    // The name is tried as an eventOut first and as a plain field second. An unknown id or name
    // gives undefined without a console message.
    Q_INVOKABLE QJSValue getField(int id, const QString &name)
    {
        NodePtr n = host_.nodeById(id);
        if (!n) return QJSValue(QJSValue::UndefinedValue);
        std::string nm = name.toStdString();
        int f = n->type().findEventOut(nm);
        if (f < 0) f = n->type().find(nm);
        if (f < 0) return QJSValue(QJSValue::UndefinedValue);
        return fieldToJs(*script_.engine, host_, n->get(FieldIndex(f)));
    }
    // Converts to the field's declared type before anything is sent, so a value that does not
    // convert leaves the target untouched. The write goes through the Runtime as an event instead
    // of setting the node directly.
    Q_INVOKABLE bool setField(int id, const QString &name, const QJSValue &v)
    {
        NodePtr n = host_.nodeById(id);
        if (!n) return false;
        std::string nm = name.toStdString();
        int f = n->type().findEventIn(nm);
        if (f < 0) f = n->type().find(nm);
        if (f < 0) {
            host_.report(script_, "node " + n->typeName() + " has no field " + nm);
            return false;
        }
        FieldValue fv;
        if (!jsToField(v, n->type().field(FieldIndex(f)).type, host_, fv)) {
            host_.report(script_, "wrong type of value for " + n->typeName() + "." + nm);
            return false;
        }
        return host_.runtime_.deliverExternal(n, FieldIndex(f), fv);
    }
    Q_INVOKABLE QString nodeType(int id)
    {
        NodePtr n = host_.nodeById(id);
        return n ? QString::fromStdString(n->typeName()) : QString();
    }
    Q_INVOKABLE QString nodeToString(int id)
    {
        NodePtr n = host_.nodeById(id);
        if (!n) return "NULL";
        return QString::fromStdString((n->name().empty() ? "" : "DEF " + n->name() + " ") + n->typeName() + " { }");
    }
    Q_INVOKABLE void print(const QString &s) { host_.runtime_.browser().print(s.toStdString()); }
    Q_INVOKABLE QString getName() { return "Vistaro"; }
    Q_INVOKABLE QString getVersion() { return "0.1"; }
    Q_INVOKABLE double getCurrentSpeed() { return host_.runtime_.browser().currentSpeed(); }
    Q_INVOKABLE double getCurrentFrameRate() { return host_.runtime_.browser().currentFrameRate(); }
    Q_INVOKABLE QString getWorldURL()
    {
        std::string u = host_.runtime_.browser().worldUrl();
        if (u.empty() && host_.runtime_.scene()) u = host_.runtime_.scene()->url;
        return QString::fromStdString(u);
    }
    // The argument follows the MFNode rules of jsToList: one node counts as a list of one, and
    // null gives an empty list. Anything else that is not made of nodes is ignored.
    Q_INVOKABLE void replaceWorld(const QJSValue &nodes)
    {
        FieldValue fv;
        if (jsToField(nodes, FieldType::MFNode, host_, fv))
            host_.runtime_.browser().replaceWorld(std::get<std::vector<NodePtr>>(fv));
    }
    Q_INVOKABLE QJSValue createVrmlFromString(const QString &text)
    {
        auto nodes = parse(text.toStdString(), scriptBase());
        return fieldToJs(*script_.engine, host_, nodes);
    }
    // Tries the URLs in order and stops at the first file that can be read; the others are not
    // looked at. Reading, parsing and delivery happen before the script gets control back.
    Q_INVOKABLE void createVrmlFromURL(const QJSValue &urls, int nodeId, const QString &event)
    {
        FieldValue fv;
        NodePtr target = host_.nodeById(nodeId);
        if (!jsToField(urls, FieldType::MFString, host_, fv) || !target) return;
        for (const std::string &u : std::get<std::vector<std::string>>(fv)) {
            std::string full = resolveUrl(scriptBase(), u), path;
            if (!localPath(full, path)) {
                host_.report(script_, "createVrmlFromURL: only local files can be read here (" + u + ")");
                continue;
            }
            std::string text, why;
            if (!readLocalFile(path, text, why)) { // devices and FIFOs never end or answer
                host_.report(script_, "createVrmlFromURL: " + why);
                continue;
            }
            // The file's own resolved URL is the base here, not the world's, so relative URLs
            // inside it are read relative to that file.
            std::vector<NodePtr> nodes = parse(text, full);
            int f = target->type().findEventIn(event.toStdString());
            if (f >= 0) host_.runtime_.deliverExternal(target, FieldIndex(f), nodes);
            return;
        }
        host_.report(script_, "createVrmlFromURL: could not read any of the URLs");
    }
    Q_INVOKABLE bool addRoute(int a, const QString &ea, int b, const QString &eb)
    {
        bool ok = host_.runtime_.addRoute(host_.nodeById(a), ea.toStdString(), host_.nodeById(b), eb.toStdString());
        if (!ok) host_.report(script_, "addRoute: no such eventOut/eventIn pair of matching types");
        return ok;
    }
    Q_INVOKABLE bool deleteRoute(int a, const QString &ea, int b, const QString &eb)
    {
        return host_.runtime_.deleteRoute(host_.nodeById(a), ea.toStdString(), host_.nodeById(b), eb.toStdString());
    }
    Q_INVOKABLE void loadURL(const QJSValue &url, const QJSValue &parameter)
    {
        // p starts as an empty string list so that std::get below finds the right alternative when
        // the script passes no parameter.
        FieldValue u, p = std::vector<std::string>{};
        if (!jsToField(url, FieldType::MFString, host_, u)) return;
        if (!parameter.isUndefined() && !parameter.isNull()) jsToField(parameter, FieldType::MFString, host_, p);
        host_.runtime_.browser().loadUrl(std::get<std::vector<std::string>>(u), std::get<std::vector<std::string>>(p));
    }
    Q_INVOKABLE void setDescription(const QString &s) { host_.runtime_.browser().setDescription(s.toStdString()); }

private:
    std::string scriptBase() const
    {
        return host_.runtime_.scene() ? host_.runtime_.scene()->url : std::string();
    }
    // Shared by both createVrml calls. The text needs no VRML header, and diagnostics are only
    // reported: whatever nodes the reader did produce are still used.
    std::vector<NodePtr> parse(const std::string &text, const std::string &base)
    {
        ReadOptions opt;
        opt.requireHeader = false;
        auto scene = readString(text, base, opt);
        for (const Diagnostic &d : scene->diagnostics) host_.report(script_, "createVrml: " + d.position());
        // The new nodes keep the read scene alive through a shared owner.
        for (const Route &r : scene->routes) host_.runtime_.addRoute(r);
        host_.runtime_.adoptNodes(scene->roots);
        // Scenes stay here until the bridge is destroyed, which is when the host goes, so memory
        // grows with the number of createVrml calls a script makes.
        keep_.push_back(scene);
        return scene->roots;
    }
    ScriptHost &host_;
    ScriptHost::Script &script_;
    std::vector<std::shared_ptr<Scene>> keep_;
};

// ---------------------------------------------------------------- conversions

namespace {

// The class is looked up among the engine's globals, so the prelude must have been evaluated
// before any vector, colour, rotation, image or list is converted.
QJSValue construct(QJSEngine &e, const char *cls, const QJSValueList &args)
{
    return e.globalObject().property(cls).callAsConstructor(args);
}

// Creates the list empty and writes by index, so the class must grow on writes past its end: three
// items write 0, 1 and 2.
template <class T, class F>
QJSValue makeList(QJSEngine &e, const char *cls, const std::vector<T> &items, F toJs)
{
    QJSValue list = construct(e, cls, {});
    for (std::size_t i = 0; i < items.size(); ++i) list.setProperty(quint32(i), toJs(items[i]));
    return list;
}

// Lets scripts pass a plain array or an object with named components: [1, 2, 3] and {x: 1, y: 2,
// z: 3} give the same vector. A missing component is 0, so [1, 2] becomes 1 2 0.
double num(const QJSValue &o, const char *name, quint32 index)
{
    QJSValue v = o.isArray() ? o.property(index) : o.property(name);
    return v.isUndefined() ? 0.0 : v.toNumber();
}

// Scalars and strings follow JavaScript's own coercion and are never refused, so "2.5" is accepted
// for an SFFloat. The composite types need an object. On false, out is left as it was.
bool jsToSingle(const QJSValue &v, FieldType t, ScriptHost &host, FieldValue &out)
{
    switch (t) {
    case FieldType::SFBool: out = v.toBool(); return true;
    case FieldType::SFFloat: out = float(v.toNumber()); return true;
    // JavaScript's ToInt32 rule applies: 3.7 becomes 3, and 4294967295 wraps to -1.
    case FieldType::SFInt32: out = std::int32_t(v.toInt()); return true;
    case FieldType::SFTime: out = v.toNumber(); return true;
    case FieldType::SFString: out = v.toString().toStdString(); return true;
    case FieldType::SFVec2f:
        if (!v.isObject()) return false;
        out = Vec2f{float(num(v, "x", 0)), float(num(v, "y", 1))};
        return true;
    case FieldType::SFVec3f:
        if (!v.isObject()) return false;
        out = vrml::Vec3f{float(num(v, "x", 0)), float(num(v, "y", 1)), float(num(v, "z", 2))};
        return true;
    case FieldType::SFColor:
        if (!v.isObject()) return false;
        out = ColorRGB{float(num(v, "r", 0)), float(num(v, "g", 1)), float(num(v, "b", 2))};
        return true;
    case FieldType::SFRotation:
        if (!v.isObject()) return false;
        out = vrml::Rotation{float(num(v, "x", 0)), float(num(v, "y", 1)), float(num(v, "z", 2)),
                             float(num(v, "angle", 3))};
        return true;
    case FieldType::SFNode: {
        if (v.isNull() || v.isUndefined()) {
            out = NodePtr{};
            return true;
        }
        // Wrapped nodes carry their table index in __id; an object without a numeric one is
        // refused. A number outside the table passes as the null node.
        QJSValue id = v.property("__id");
        if (!id.isNumber()) return false;
        out = host.nodeById(id.toInt());
        return true;
    }
    case FieldType::SFImage: {
        if (!v.isObject()) return false;
        Image img;
        img.width = v.property("x").toInt();
        img.height = v.property("y").toInt();
        img.components = v.property("comp").toInt();
        QJSValue arr = v.property("array");
        // The pixel count comes from the array's length alone, not from width times height, so the
        // two can differ in the result.
        const int n = arr.property("length").toInt();
        img.pixels.resize(std::size_t(std::max(0, n)));
        // Goes through a signed int and back to the same 32 bits: 0xFF0000FF, which a script sees
        // as -16776961, is restored exactly.
        for (int i = 0; i < n; ++i) img.pixels[i] = std::uint32_t(arr.property(quint32(i)).toInt());
        out = std::move(img);
        return true;
    }
    default: return false;
    }
}

// Builds the whole list before touching out, so one bad element refuses all of it. T must be the
// C++ type jsToSingle stores for single; otherwise std::get throws.
template <class T>
bool jsToList(const QJSValue &v, FieldType single, ScriptHost &host, FieldValue &out)
{
    std::vector<T> list;
    auto one = [&](const QJSValue &e) {
        FieldValue fv;
        if (!jsToSingle(e, single, host, fv)) return false;
        list.push_back(std::get<T>(std::move(fv)));
        return true;
    };
    if (v.isArray()) {
        const int n = v.property("length").toInt();
        list.reserve(std::size_t(std::max(0, n)));
        for (int i = 0; i < n; ++i) {
            QJSValue e = v.property(quint32(i));
            // For an MFFloat, [1, undefined, 3] therefore keeps three elements, with the type's
            // default in the middle.
            if (e.isUndefined()) { // a grown length: default elements
                FieldValue d = defaultValue(single);
                list.push_back(std::get<T>(std::move(d)));
            } else if (!one(e)) {
                return false;
            }
        }
    } else if (!v.isUndefined() && !v.isNull()) {
        if (!one(v)) return false; // a single value stands for a list of one
    }
    out = std::move(list);
    return true;
}

} // namespace

// Chooses the JavaScript form from the C++ type the variant holds, not from a FieldType. Lists of
// float and of double must stay apart, since they become MFFloat and MFTime.
QJSValue fieldToJs(QJSEngine &e, ScriptHost &host, const FieldValue &value)
{
    auto vec2 = [&](const Vec2f &v) { return construct(e, "SFVec2f", {v.x, v.y}); };
    auto vec3 = [&](const vrml::Vec3f &v) { return construct(e, "SFVec3f", {v.x, v.y, v.z}); };
    auto color = [&](const ColorRGB &c) { return construct(e, "SFColor", {c.r, c.g, c.b}); };
    auto rot = [&](const vrml::Rotation &r) { return construct(e, "SFRotation", {r.x, r.y, r.z, r.angle}); };
    auto node = [&](const NodePtr &n) {
        if (!n) return QJSValue(QJSValue::NullValue);
        // The script gets a wrapper around an id, not a pointer. Asking for the id also enters the
        // node in the host's table, which keeps it alive from then on.
        return e.globalObject().property("__vrml").property("wrapNode").call({host.nodeId(n)});
    };
    return std::visit(
        [&](const auto &v) -> QJSValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) return QJSValue(v);
            else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return QJSValue(double(v));
            else if constexpr (std::is_same_v<T, std::int32_t>) return QJSValue(int(v));
            else if constexpr (std::is_same_v<T, std::string>) return QJSValue(QString::fromStdString(v));
            else if constexpr (std::is_same_v<T, Vec2f>) return vec2(v);
            else if constexpr (std::is_same_v<T, vrml::Vec3f>) return vec3(v);
            else if constexpr (std::is_same_v<T, ColorRGB>) return color(v);
            else if constexpr (std::is_same_v<T, vrml::Rotation>) return rot(v);
            else if constexpr (std::is_same_v<T, NodePtr>) return node(v);
            else if constexpr (std::is_same_v<T, Image>) {
                // Pixels go out as signed numbers, so 0xFFFFFFFF reads as -1; jsToSingle reverses
                // this.
                QJSValue arr = makeList(e, "MFInt32", v.pixels, [](std::uint32_t p) { return QJSValue(int(p)); });
                return construct(e, "SFImage", {v.width, v.height, v.components, arr});
            } else if constexpr (std::is_same_v<T, std::vector<float>>)
                return makeList(e, "MFFloat", v, [](float f) { return QJSValue(double(f)); });
            else if constexpr (std::is_same_v<T, std::vector<double>>)
                return makeList(e, "MFTime", v, [](double f) { return QJSValue(f); });
            else if constexpr (std::is_same_v<T, std::vector<std::int32_t>>)
                return makeList(e, "MFInt32", v, [](std::int32_t i) { return QJSValue(int(i)); });
            else if constexpr (std::is_same_v<T, std::vector<std::string>>)
                return makeList(e, "MFString", v, [](const std::string &s) { return QJSValue(QString::fromStdString(s)); });
            else if constexpr (std::is_same_v<T, std::vector<Vec2f>>) return makeList(e, "MFVec2f", v, vec2);
            else if constexpr (std::is_same_v<T, std::vector<vrml::Vec3f>>) return makeList(e, "MFVec3f", v, vec3);
            else if constexpr (std::is_same_v<T, std::vector<ColorRGB>>) return makeList(e, "MFColor", v, color);
            else if constexpr (std::is_same_v<T, std::vector<vrml::Rotation>>) return makeList(e, "MFRotation", v, rot);
            else if constexpr (std::is_same_v<T, std::vector<NodePtr>>) return makeList(e, "MFNode", v, node);
            else return QJSValue();
        },
        value);
}

// Each list type is paired with its element type here, and types not listed are converted as
// single values. Conversion does not depend on the engine, only on the host's node table.
bool jsToField(const QJSValue &v, FieldType type, ScriptHost &host, FieldValue &out)
{
    switch (type) {
    case FieldType::MFColor: return jsToList<ColorRGB>(v, FieldType::SFColor, host, out);
    case FieldType::MFFloat: return jsToList<float>(v, FieldType::SFFloat, host, out);
    case FieldType::MFInt32: return jsToList<std::int32_t>(v, FieldType::SFInt32, host, out);
    case FieldType::MFNode: return jsToList<NodePtr>(v, FieldType::SFNode, host, out);
    case FieldType::MFRotation: return jsToList<vrml::Rotation>(v, FieldType::SFRotation, host, out);
    case FieldType::MFString: return jsToList<std::string>(v, FieldType::SFString, host, out);
    case FieldType::MFTime: return jsToList<double>(v, FieldType::SFTime, host, out);
    case FieldType::MFVec2f: return jsToList<Vec2f>(v, FieldType::SFVec2f, host, out);
    case FieldType::MFVec3f: return jsToList<vrml::Vec3f>(v, FieldType::SFVec3f, host, out);
    default: return jsToSingle(v, type, host, out);
    }
}

// ---------------------------------------------------------------- host

ScriptHost::ScriptHost(Runtime &runtime, double timeLimit)
    : runtime_(runtime), timeLimit_(timeLimit)
{
}

ScriptHost::~ScriptHost()
{
    // Joins the watchdog thread first, so that it cannot touch an engine while the engines are
    // being destroyed.
    watchdog_.reset();
    // Engines hold proxies of nodes; drop them before the node table.
    for (auto &s : scripts_) {
        s->engine.reset();
        // Must follow the engine, whose __bridge global still refers to this object.
        s->bridge.reset();
    }
}

// Only registers the node: the engine is made later, by the first event or the next
// initializeAll(). Adding a node again does nothing, so callers may index the same scene twice.
void ScriptHost::add(const NodePtr &script)
{
    if (byNode_.count(script.get())) return;
    auto s = std::make_unique<Script>();
    s->node = script;
    s->name = script->name().empty() ? "Script" : "Script " + script->name();
    byNode_[script.get()] = s.get();
    scripts_.push_back(std::move(s));
    pendingInit_ = true;
}

bool ScriptHost::disabled(const Node &script) const
{
    auto it = byNode_.find(&script);
    return it != byNode_.end() && it->second->disabled;
}

// Ids are indexes into nodes_: the first node gets 0, the next 1. Entries are not removed here, so
// an id held by a script stays valid, and the owning pointer prevents a freed address from being
// mistaken for a known node.
int ScriptHost::nodeId(const NodePtr &node)
{
    auto it = nodeIds_.find(node.get());
    if (it != nodeIds_.end()) return it->second;
    nodes_.push_back(node);
    int id = int(nodes_.size()) - 1;
    nodeIds_[node.get()] = id;
    return id;
}

// Out-of-range ids, including negative ones, give null; scripts can pass any number, so callers
// have to test the result where they use it.
NodePtr ScriptHost::nodeById(int id) const
{
    return id >= 0 && std::size_t(id) < nodes_.size() ? nodes_[std::size_t(id)] : nullptr;
}

void ScriptHost::report(const Script &s, const std::string &message) const
{
    runtime_.browser().print(s.name + ": " + message);
}

// Takes the first url entry that yields code: inline text after a scheme prefix, or a readable
// local file. A failed entry only records its reason, so error describes the last failure and
// matters only when nothing was found.
std::string ScriptHost::source(const Node &node, std::string &error) const
{
    const auto &urls = node.mfString(vrml::Script::url);
    for (const std::string &u : urls) {
        std::string_view sv(u);
        while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\n' || sv.front() == '\t')) sv.remove_prefix(1);
        // The match is case-sensitive and only the prefix is cut off: "javascript:function f(){}"
        // gives "function f(){}".
        for (const char *scheme : {"javascript:", "vrmlscript:", "ecmascript:"})
            if (sv.starts_with(scheme)) return std::string(sv.substr(std::string_view(scheme).size()));
        if (sv.ends_with(".class") || sv.starts_with("java:")) {
            error = "Java scripts (" + u + ") are not supported; only ECMAScript";
            continue;
        }
        std::string base = runtime_.scene() ? runtime_.scene()->url : std::string();
        std::string full = resolveUrl(base, u), path;
        if (!localPath(full, path)) {
            error = "script " + u + " is not a local file; only local script files are read";
            continue;
        }
        std::string code, why;
        if (!readLocalFile(path, code, why)) { // devices and FIFOs never end or answer
            error = "cannot read script file: " + why;
            continue;
        }
        return code;
    }
    if (error.empty()) error = "no script source in url";
    return {};
}

// The source is found before an engine is made, so a script without code costs none. Then come the
// bridge, the prelude, the declared fields and at last the script's text, which may use all of
// these while it is evaluated. Failure at any stage disables the script for good.
bool ScriptHost::load(Script &s)
{
    s.loaded = true;
    std::string error;
    std::string code = source(*s.node, error);
    if (code.empty()) {
        report(s, error);
        s.disabled = true;
        return false;
    }
    s.engine = std::make_unique<QJSEngine>();
    s.bridge = std::make_unique<ScriptBridge>(*this, s);
    QJSEngine &e = *s.engine;
    e.globalObject().setProperty("__bridge", e.newQObject(s.bridge.get()));
    // Without this, the engine would own an object that has no QObject parent, and its garbage
    // collector could delete what the unique_ptr also deletes.
    QJSEngine::setObjectOwnership(s.bridge.get(), QJSEngine::CppOwnership);
    QJSValue r = e.evaluate(QString::fromUtf8(kScriptPrelude), "prelude.js");
    if (r.isError()) {
        report(s, "internal: " + r.toString().toStdString());
        s.disabled = true;
        return false;
    }
    QJSValue define = e.globalObject().property("__vrml").property("defineField");
    const NodeType &t = s.node->type();
    // Starts after the fields that the Script type itself has, leaving those this node declares.
    // EventIns get no variable because they arrive as function calls.
    for (std::size_t i = vrml::Script::fieldCount; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(FieldIndex(i));
        if (f.access == Access::EventIn) continue;
        define.call({QString::fromStdString(f.name), f.access == Access::EventOut,
                     fieldToJs(e, *this, s.node->get(FieldIndex(i)))});
    }
    // Made with the first script that gets this far, so a world without running scripts starts no
    // thread.
    if (!watchdog_) watchdog_ = std::make_unique<ScriptWatchdog>();
    // Above zero while script code runs; eventsProcessed() uses it to avoid starting other scripts
    // from inside a call.
    ++depth_;
    watchdog_->arm(&e, timeLimit_);
    r = e.evaluate(QString::fromStdString(code), QString::fromStdString(s.name));
    bool interrupted = watchdog_->disarm();
    --depth_;
    if (interrupted) {
        // While the flag is set the engine aborts whatever it is asked to run, so it is cleared
        // before the engine is used again.
        e.setInterrupted(false);
        report(s, "ran longer than " + std::to_string(int(timeLimit_)) + " s and was stopped; script disabled");
        s.disabled = true;
        return false;
    }
    if (r.isError()) {
        report(s, "line " + r.property("lineNumber").toString().toStdString() + ": " + r.toString().toStdString() +
                      "; script disabled");
        s.disabled = true;
        return false;
    }
    return true;
}

// True means that the function ran, even if it threw. Unlike an error while loading, an exception
// here is reported and leaves the script enabled, and outputs set before it are still sent. A call
// that was interrupted disables the script and sends nothing.
bool ScriptHost::call(Script &s, const char *function, const std::vector<QJSValue> &args)
{
    if (s.disabled || !s.engine) return false;
    QJSValue fn = s.engine->globalObject().property(function);
    // Handlers are optional: an eventIn or initialize() without a function is skipped silently.
    if (!fn.isCallable()) return false;
    QJSValueList list(args.begin(), args.end());
    ++depth_;
    // The watchdog exists here, because a script that has an engine and is not disabled has been
    // through the end of load().
    watchdog_->arm(s.engine.get(), timeLimit_);
    QJSValue r = fn.call(list);
    bool interrupted = watchdog_->disarm();
    --depth_;
    if (interrupted) {
        s.engine->setInterrupted(false);
        report(s, std::string(function) + "() ran longer than " + std::to_string(int(timeLimit_)) +
                      " s and was stopped; script disabled");
        s.disabled = true;
        return false;
    }
    if (r.isError())
        report(s, std::string(function) + "(), line " + r.property("lineNumber").toString().toStdString() + ": " +
                      r.toString().toStdString());
    flushOutputs(s);
    return true;
}

// Sends at most one event per eventOut, in order of declaration and not of assignment. A function
// that sets an output to 1 and then to 2 sends only 2.
void ScriptHost::flushOutputs(Script &s)
{
    if (!s.engine) return;
    QJSValue vrml = s.engine->globalObject().property("__vrml");
    QJSValue outs = vrml.property("takeOutputs").call();
    QJSValue dirty = outs.property("dirty"), touched = outs.property("touched");
    QJSValue fields = vrml.property("fields");
    const NodeType &t = s.node->type();
    for (std::size_t i = vrml::Script::fieldCount; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(FieldIndex(i));
        if (f.access != Access::EventOut) continue;
        QString name = QString::fromStdString(f.name);
        const bool assigned = dirty.hasOwnProperty(name);
        if (!assigned && !touched.hasOwnProperty(name)) continue;
        FieldValue v;
        // A value of the wrong type drops this output only; the remaining ones are still sent.
        if (!jsToField(fields.property(name), f.type, *this, v)) {
            report(s, "value assigned to " + f.name + " is not an " + std::string(fieldTypeName(f.type)));
            continue;
        }
        // Read and perhaps changed in place: send only if it did change.
        if (!assigned && v == s.node->get(FieldIndex(i))) continue;
        runtime_.emitFromScript(*s.node, FieldIndex(i), v);
    }
}

void ScriptHost::initialize(Script &s, double now)
{
    if (s.initialized) return;
    // Set before loading and calling, so that an event which comes back to this script during its
    // own initialize() does not start it a second time.
    s.initialized = true;
    if (!s.loaded && !load(s)) return;
    call(s, "initialize", {QJSValue(now)});
}

void ScriptHost::initializeAll(double now)
{
    // Cleared before the loop, so that a script added while another initializes can raise it
    // again.
    pendingInit_ = false;
    // Indexed, with the size read anew each time: initialize() can create Script nodes, and the
    // growing vector would invalidate iterators.
    for (std::size_t i = 0; i < scripts_.size(); ++i) initialize(*scripts_[i], now);
}

// Defers the work to the next eventsProcessed() that finds no script running.
void ScriptHost::initializeNew(double) { pendingInit_ = true; }

void ScriptHost::deliver(Node &node, FieldIndex field, const FieldValue &value, double now)
{
    auto it = byNode_.find(&node);
    if (it == byNode_.end()) return;
    Script &s = *it->second;
    if (s.disabled) return;
    const FieldInfo &f = node.type().field(field);
    if (f.access != Access::EventIn) return;
    // Stored before the handler runs, so that reading the field during the call gives the new
    // value.
    node.set(field, value);
    // An event can arrive before the regular start; initialize() still has to run before the first
    // handler. It may disable the script, hence the second check below.
    if (!s.initialized) initialize(s, now);
    if (s.disabled || !s.engine) return;
    s.gotEvents = true;
    // The handler carries the eventIn's name and receives the value and the timestamp, as in
    // set_fraction(value, time).
    call(s, f.name.c_str(), {fieldToJs(*s.engine, *this, value), QJSValue(now)});
}

void ScriptHost::eventsProcessed(double now)
{
    if (pendingInit_ && depth_ == 0) initializeAll(now);
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        Script &s = *scripts_[i];
        if (!s.gotEvents) continue;
        // Cleared before the call, so that events reaching the script because of it are kept for
        // another round.
        s.gotEvents = false;
        call(s, "eventsProcessed", {});
    }
}

// Scripts that were never initialized or have been disabled get no shutdown(). Outputs the
// function sets are still sent, since it goes through call().
void ScriptHost::shutdownAll(double)
{
    for (auto &s : scripts_)
        if (s->initialized && !s->disabled) call(*s, "shutdown", {});
}

} // namespace vistaro::runtime

#include "ScriptHost.moc"
