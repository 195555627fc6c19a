/*
 * Runs the ECMAScript of Script nodes, with an engine per script, under limits on time, memory,
 * output and created content. add() registers a node, and load() evaluates the prelude and then
 * the script's source. An event comes in through deliver(), passes call() and run(), and its
 * results leave through flushOutputs() into the world's cascade. run() arms a watchdog thread
 * around the call and charges the time and memory used to the frame and the script. beginFrame()
 * has to open a frame: it settles the last budget, frees the engines of disabled scripts, hands
 * over finished reads and replays events that had to wait. ScriptBridge is the way from JavaScript
 * back into the host.
 */
#include "runtime/detail/ScriptHost.h"

#include "runtime/Browser.h"
#include "runtime/detail/ReadResult.h"
#include "vrml/Scene.h"
#include "vrml/Reader.h"
#include "vrml/Url.h"

#include <QJSEngine>
#include <QJSValue>
#include <QJSValueIterator>
#include <QObject>

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <unordered_set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vistaro::runtime {

// JavaScript source that load() evaluates in a new engine before the script itself; it provides
// the __vrml object used throughout this file.
extern const char *const kScriptPrelude;

using namespace vistaro::vrml;
using Clock = std::chrono::steady_clock;

namespace {

// Resident memory of the process. QJSEngine offers no heap limit, so a script's
// appetite is measured as the growth of the process while it runs.
std::size_t residentBytes()
{
    // The descriptor stays open for the life of the process, and pread() at offset 0 fetches fresh
    // figures, so a sample costs one system call. The watchdog may take one every few
    // milliseconds.
    static const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    char buf[128];
    const ssize_t n = fd >= 0 ? ::pread(fd, buf, sizeof buf - 1, 0) : -1;
    // 0 stands for "could not be measured" here and in the failure below.
    if (n <= 0) return 0;
    buf[n] = 0;
    unsigned long long size = 0, resident = 0;
    // The second number in statm is the resident size in pages, hence the multiplication: 2560
    // pages of 4096 bytes are 10 MB.
    if (std::sscanf(buf, "%llu %llu", &size, &resident) != 2) return 0;
    return std::size_t(resident) * page;
}

// Adding half a megabyte before the shift rounds to the nearest one: 1.5 MB prints as 2 MB, and
// 0.4 MB as 0 MB.
std::string megabytes(std::size_t bytes) { return std::to_string((bytes + (1u << 19)) >> 20) + " MB"; }
std::string milliseconds(double s) { return std::to_string(int(s * 1000 + 0.5)) + " ms"; }
// Whole seconds from 1 s up, milliseconds below: 1.4 prints as "1 s" and 0.25 as "250 ms".
std::string duration(double s) { return s >= 1 ? std::to_string(int(s + 0.5)) + " s" : milliseconds(s); }

} // namespace

// Interrupts the engine of a script call that runs past its time or grows the
// process past its allowance. The engine's interrupt flag may be set from any
// thread. Calls nest (a script writing another Script's eventIn), so the watch is
// a stack; stopping an outer call stops the ones inside it too.
class ScriptWatchdog {
public:
    // Why a call was stopped. byOuter marks a call that was within its own limits but ran inside
    // one that was not.
    struct Outcome {
        bool time = false, memory = false, byOuter = false;
        bool any() const { return time || memory || byOuter; }
    };

    ScriptWatchdog() : thread_([this] { run(); }) {}
    ~ScriptWatchdog()
    {
        {
            // quit_ changes under the lock, so the thread cannot test it, miss the notification
            // and then sleep. The lock is released before join(), because run() needs it to wake
            // up and leave.
            std::lock_guard l(m_);
            quit_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // memoryAllowance: growth of the process allowed from now on (max: not watched).
    void arm(QJSEngine *e, double seconds, std::size_t memoryAllowance)
    {
        const Clock::time_point deadline =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
        const bool watchMemory = memoryAllowance != std::numeric_limits<std::size_t>::max();
        bool wake;
        {
            std::lock_guard l(m_);
            // The resident size at this moment is the base that growth is measured from; it is not
            // read for a call whose memory is not watched.
            stack_.push_back({e, deadline, watchMemory ? residentBytes() : 0, memoryAllowance, watchMemory, {}});
            // The thread is woken only if it would sleep too long for this call. If it sleeps
            // until a deadline 5 s away, a call with 100 ms left must wake it; if it looks again
            // in 3 ms anyway, a memory watch alone need not.
            wake = deadline < wake_ || (watchMemory && wake_ - Clock::now() > kSample);
        }
        if (wake) cv_.notify_all();
    }
    Outcome disarm()
    {
        std::lock_guard l(m_);
        // Takes the top of the stack, so arm() and disarm() must pair up in strict nesting order.
        // The entry is gone before the engine can be destroyed, and the thread then has no pointer
        // to it.
        Outcome o = stack_.back().fired;
        stack_.pop_back();
        return o;
    }

private:
    static constexpr Clock::duration kSample = std::chrono::milliseconds(5);
    struct Entry {
        QJSEngine *engine;
        Clock::time_point deadline;
        std::size_t rss0, allowance;
        bool watchMemory;
        Outcome fired;
    };
    void run()
    {
        // The lock is held except while waiting, so entries cannot come or go during a pass over
        // the stack.
        std::unique_lock l(m_);
        while (!quit_) {
            if (stack_.empty()) {
                // The far-off wake time makes the next arm() see that the thread must be woken.
                wake_ = Clock::time_point::max();
                cv_.wait(l);
                continue;
            }
            Clock::time_point next = Clock::time_point::max();
            bool sample = false;
            // Entries that have fired are left out; they stay on the stack until their calls
            // return, and their past deadlines would otherwise make the thread spin.
            for (const Entry &e : stack_)
                if (!e.fired.any()) {
                    next = std::min(next, e.deadline);
                    sample |= e.watchMemory;
                }
            if (sample) next = std::min(next, Clock::now() + kSample);
            wake_ = next;
            // Reached with this value when the calls on the stack have all been stopped already;
            // arm() wakes the thread for the next one.
            if (next == Clock::time_point::max()) cv_.wait(l);
            else cv_.wait_until(l, next);
            if (quit_) break;
            const Clock::time_point now = Clock::now();
            std::size_t rss = 0;
            // From the outermost call inwards, so that when several are late the outer one is
            // named as the cause and the inner ones are marked byOuter.
            for (std::size_t i = 0; i < stack_.size(); ++i) {
                Entry &e = stack_[i];
                if (e.fired.any()) continue;
                const bool late = now >= e.deadline;
                // One measurement serves the whole pass.
                if (e.watchMemory && !rss) rss = residentBytes();
                // The comparison with rss0 comes first because the subtraction is unsigned and
                // would wrap if the process had shrunk. With rss0 at 200 MB and an allowance of 50
                // MB, the call is stopped above 250 MB.
                const bool big = e.watchMemory && rss > e.rss0 && rss - e.rss0 > e.allowance;
                if (!late && !big) continue;
                e.fired.time = late;
                e.fired.memory = big;
                // The nested calls run on engines of their own, and the outer script cannot
                // continue until they return, so their engines are interrupted as well.
                for (std::size_t j = i; j < stack_.size(); ++j) {
                    stack_[j].engine->setInterrupted(true);
                    if (j > i) stack_[j].fired.byOuter = true;
                }
                break;
            }
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Entry> stack_;
    Clock::time_point wake_ = Clock::time_point::max(); // when the thread looks next
    bool quit_ = false;
    // Declared last so that the mutex, the stack and the flags exist before run() starts using
    // them.
    std::thread thread_;
};

// State of one Script node. Scripts are held by unique_ptr, so the plain pointers to them in
// byNode_, creator and Load stay valid when scripts_ grows.
struct ScriptHost::Script {
    NodePtr node;
    std::unique_ptr<QJSEngine> engine;
    std::unique_ptr<QObject> bridge;
    // loaded and initialized mean that the step was begun, not that it succeeded, so a failed
    // start is not tried again. gotEvents means that an eventsProcessed() call is still owed.
    bool loaded = false, initialized = false, disabled = false, gotEvents = false;
    bool createdAtRunTime = false;
    Script *creator = nullptr; // the script whose createVrml* made this one: it answers for it
    std::string name; // for messages
    // This frame and the recent ones.
    double frameSeconds = 0;
    // Bit n stands for n frames ago: beginFrame() shifts the bits left, and strike() counts the
    // lowest 16.
    std::uint32_t strikes = 0; // bit 0: this frame went over budget because of this script
    int lines = 0;
    bool outputCut = false;
    std::unordered_map<std::string, double> reported; // message -> world time it was last shown
    // Net growth of the process during this script's calls.
    std::size_t memory = 0;
};

// One createVrmlFromURL read on a worker thread. The worker owns only this state,
// so a world that goes away leaves nothing for it to touch.
struct ScriptHost::Load {
    // The script that asked; it is blamed for errors and charged for the nodes when the read is
    // handed over.
    ScriptHost::Script *by;
    NodePtr target;
    FieldIndex field;
    double askedAt = 0; // the world's time of the call: the answer comes with a later one
    bool waited = false; // by waitForLoads
    using Result = ReadResult;
    // Shared with the detached worker, which keeps it alive even if this Load and the host are
    // gone by the time the read ends.
    std::shared_ptr<Result> result = std::make_shared<Result>();
};

namespace {

// Reads the first of `urls` that is a readable world; never blocks on anything but
// a regular file (a FIFO or device among them is refused before it is opened).
void readForScript(const std::vector<std::string> &urls, std::size_t maxBytes, ScriptHost::Load::Result &out)
{
    // Holds the reason for the latest failure. It is reported only if no URL worked, and is
    // cleared when a later one does.
    std::string error;
    std::shared_ptr<Scene> scene;
    for (const std::string &url : urls) {
        std::string path;
        localPath(url, path);
        std::string data, why;
        LocalReadLimits limits;
        limits.maxBytes = maxBytes;
        if (!readLocalFile(path, data, why, limits)) { // devices and FIFOs never end or answer
            error = why;
            continue;
        }
        scene = readString(data, url);
        // A world that did not parse is dropped and the next URL tried, so a scene passed to
        // finish() has ok set.
        if (scene->ok) break;
        error = url + ": " + firstError(*scene);
        scene.reset();
    }
    if (scene) error.clear();
    else if (error.empty()) error = "could not read any of the URLs";
    out.finish(std::move(scene), std::move(error));
}

} // namespace

// The native side of the prelude's __bridge: node fields and the Browser calls.
// A script disabled during its own call gets nothing more from it.
class ScriptBridge : public QObject {
    Q_OBJECT
public:
    // Both references are kept, so the host and the Script must outlive the bridge; the Script
    // owns it.
    ScriptBridge(ScriptHost &host, ScriptHost::Script &script) : host_(host), script_(script) {}

    Q_INVOKABLE QJSValue getField(int id, const QString &name)
    {
        NodePtr n = host_.nodeById(id);
        if (!n) return QJSValue(QJSValue::UndefinedValue);
        std::string nm = name.toStdString();
        // Reading looks for a matching eventOut first and falls back to the plain name; setField()
        // does the same with eventIns. One name can therefore lead to different fields for reading
        // and for writing.
        int f = n->type().findEventOut(nm);
        if (f < 0) f = n->type().find(nm);
        if (f < 0) return QJSValue(QJSValue::UndefinedValue);
        return fieldToJs(*script_.engine, host_, n->get(FieldIndex(f)));
    }
    Q_INVOKABLE bool setField(int id, const QString &name, const QJSValue &v)
    {
        NodePtr n = host_.nodeById(id);
        if (!n || script_.disabled) return false;
        std::string nm = name.toStdString();
        int f = n->type().findEventIn(nm);
        if (f < 0) f = n->type().find(nm);
        if (f < 0) {
            host_.report(script_, "node " + n->typeName() + " has no field " + nm);
            return false;
        }
        FieldValue fv;
        // The value is converted to the field's declared type before the world sees it, and a
        // failed conversion is reported without writing anything.
        if (!jsToField(v, n->type().field(FieldIndex(f)).type, host_, fv)) {
            host_.report(script_, "wrong type of value for " + n->typeName() + "." + nm);
            return false;
        }
        return host_.world_.write(n, FieldIndex(f), fv);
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
    Q_INVOKABLE void print(const QString &s)
    {
        if (!script_.disabled) host_.output(script_, s.toStdString());
    }
    Q_INVOKABLE QString getName() { return "Vistaro"; }
    Q_INVOKABLE QString getVersion() { return "0.1"; }
    Q_INVOKABLE double getCurrentSpeed() { return host_.world_.browser().currentSpeed(); }
    Q_INVOKABLE double getCurrentFrameRate() { return host_.world_.browser().currentFrameRate(); }
    Q_INVOKABLE QString getWorldURL()
    {
        return QString::fromStdString(host_.world_.worldUrl());
    }
    Q_INVOKABLE void replaceWorld(const QJSValue &nodes)
    {
        FieldValue fv;
        if (!script_.disabled && jsToField(nodes, FieldType::MFNode, host_, fv))
            host_.world_.browser().replaceWorld(std::get<std::vector<NodePtr>>(fv));
    }
    Q_INVOKABLE QJSValue createVrmlFromString(const QString &text)
    {
        std::vector<NodePtr> nodes;
        if (!script_.disabled) {
            const std::string utf8 = text.toStdString();
            // Checked on the UTF-8 size before parsing, so an oversized text costs no more than
            // its conversion.
            if (utf8.size() > host_.limits_.stringBytes) {
                host_.report(script_, "createVrmlFromString: the text is larger than " +
                                          megabytes(host_.limits_.stringBytes) + "; nothing was created");
            } else {
                // Text from a script needs no VRML header line. PROTO expansion is capped at the
                // number of nodes scripts may still create: with a limit of 1000 and 900 created,
                // at most 100. The inner min() keeps that difference from wrapping below zero.
                ReadOptions opt;
                opt.requireHeader = false;
                opt.limits.maxProtoNodes = std::min(
                    opt.limits.maxProtoNodes, host_.limits_.createdNodes - std::min(host_.limits_.createdNodes,
                                                                                    host_.createdNodes_));
                auto scene = readString(utf8, scriptBase(), opt);
                for (const Diagnostic &d : scene->diagnostics) {
                    if (d.isError()) host_.world_.browser().error(script_.name + ": createVrml: " + d.position());
                    else host_.report(script_, "createVrml: " + d.position());
                }
                // adopt() may refuse the scene and disable the script; nodes then stays empty and
                // the call returns an empty MFNode.
                if (host_.adopt(script_, scene, scriptBase())) nodes = scene->roots;
            }
        }
        return fieldToJs(*script_.engine, host_, nodes);
    }
    // The nodes arrive as an event on a later frame (ISO/IEC 14772-1 §4.12.10.5).
    Q_INVOKABLE void createVrmlFromURL(const QJSValue &urls, int nodeId, const QString &event)
    {
        if (script_.disabled) return;
        FieldValue fv;
        // The target and its eventIn are checked before any read starts, because the answer comes
        // frames later, when the script's call has long returned.
        NodePtr target = host_.nodeById(nodeId);
        if (!jsToField(urls, FieldType::MFString, host_, fv)) return;
        const int f = target ? target->type().findEventIn(event.toStdString()) : -1;
        if (f < 0 || target->type().field(FieldIndex(f)).type != FieldType::MFNode) {
            host_.report(script_, "createVrmlFromURL: no MFNode eventIn " + event.toStdString() + " to send the nodes to");
            return;
        }
        std::vector<std::string> followed;
        for (const std::string &u : std::get<std::vector<std::string>>(fv)) {
            std::string full = resolveUrl(scriptBase(), u), path;
            // Which URLs a script may have read is decided here, before any read.
            if (!mayFollow(scriptBase(), full)) {
                host_.refuse(script_, "createVrmlFromURL", full);
                continue;
            }
            if (!localPath(full, path)) {
                host_.report(script_, "createVrmlFromURL: only local files can be read here (" + u + ")");
                continue;
            }
            followed.push_back(std::move(full));
        }
        if (followed.empty()) {
            host_.report(script_, "createVrmlFromURL: could not read any of the URLs");
            return;
        }
        // The URLs go on already resolved, in the script's order; the worker stops at the first
        // that gives a readable world.
        host_.startLoad(script_, std::move(followed), target, FieldIndex(f));
    }
    Q_INVOKABLE bool addRoute(int a, const QString &ea, int b, const QString &eb)
    {
        if (script_.disabled) return false;
        bool ok = host_.world_.addRoute(host_.nodeById(a), ea.toStdString(), host_.nodeById(b), eb.toStdString());
        if (!ok) host_.report(script_, "addRoute: no such eventOut/eventIn pair of matching types");
        return ok;
    }
    Q_INVOKABLE bool deleteRoute(int a, const QString &ea, int b, const QString &eb)
    {
        return host_.world_.deleteRoute(host_.nodeById(a), ea.toStdString(), host_.nodeById(b), eb.toStdString());
    }
    Q_INVOKABLE void loadURL(const QJSValue &url, const QJSValue &parameter)
    {
        // p starts as an empty string list, so std::get below holds when the parameter is left
        // out.
        FieldValue u, p = std::vector<std::string>{};
        if (script_.disabled || !jsToField(url, FieldType::MFString, host_, u)) return;
        if (!parameter.isUndefined() && !parameter.isNull()) jsToField(parameter, FieldType::MFString, host_, p);
        // Resolved here: the viewer resolves against the world, not the script's file.
        std::vector<std::string> allowed;
        for (const std::string &one : std::get<std::vector<std::string>>(u)) {
            // An empty URL or one that starts with # is passed on as written; resolving it would
            // tie it to the script's own file.
            if (one.empty() || one.front() == '#') {
                allowed.push_back(one);
                continue;
            }
            std::string full = resolveUrl(scriptBase(), one);
            if (mayFollow(scriptBase(), full)) allowed.push_back(std::move(full));
            else host_.refuse(script_, "loadURL", full);
        }
        // Nothing is asked of the browser when no URL is left.
        if (!allowed.empty()) host_.world_.browser().loadUrl(allowed, std::get<std::vector<std::string>>(p));
    }
    Q_INVOKABLE void setDescription(const QString &s) { host_.world_.browser().setDescription(s.toStdString()); }
    // The prelude asks before the engine allocates an ArrayBuffer or a long string in one piece.
    Q_INVOKABLE void refuseAllocation(double bytes)
    {
        // The size comes from JavaScript as a double and may be infinite; capping it at 1e18 keeps
        // the conversion to an integer defined.
        host_.disable(script_, "asked for " + megabytes(std::size_t(std::min(bytes, 1e18))) +
                                   " at once, more than a script may use (" + megabytes(host_.limits_.memoryBytes) +
                                   "); script disabled");
    }

private:
    const std::string &scriptBase() const { return host_.world_.baseOf(*script_.node); }
    ScriptHost &host_;
    ScriptHost::Script &script_;
};

// ---------------------------------------------------------------- conversions

namespace {

QJSValue construct(QJSEngine &e, const char *cls, const QJSValueList &args)
{
    // The class is looked up by name on the engine's global object, so the prelude must have been
    // evaluated before a value is converted.
    return e.globalObject().property(cls).callAsConstructor(args);
}

template <class T, class F>
QJSValue makeList(QJSEngine &e, const char *cls, const std::vector<T> &items, F toJs)
{
    QJSValue list = construct(e, cls, {});
    for (std::size_t i = 0; i < items.size(); ++i) list.setProperty(quint32(i), toJs(items[i]));
    return list;
}

double num(const QJSValue &o, const char *name, quint32 index)
{
    // Lets a plain array stand in for a vector or colour: [1, 2] given for an SFVec3f reads as 1,
    // 2, 0, since missing components count as 0.
    QJSValue v = o.isArray() ? o.property(index) : o.property(name);
    return v.isUndefined() ? 0.0 : v.toNumber();
}

// X3D matrices: rows m[i][j] (the prelude's SFMatrix*) or N*N numbers in a row.
template <class T, int N> vrml::Matrix<T, N> jsToMatrix(const QJSValue &v)
{
    vrml::Matrix<T, N> m;
    // The first element decides the layout for the whole matrix: an object means rows, otherwise
    // row i and column j are at i * N + j, so for N = 3 row 1, column 2 is element 5. Entries that
    // are undefined keep the value of a new Matrix.
    const bool rows = v.property(0).isObject();
    for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) {
            QJSValue e = rows ? v.property(quint32(i)).property(quint32(j)) : v.property(quint32(i * N + j));
            if (!e.isUndefined()) m.m[std::size_t(i * N + j)] = T(e.toNumber());
        }
    return m;
}

bool jsToSingle(const QJSValue &v, FieldType t, ScriptHost &host, FieldValue &out)
{
    // Component readers: the name is used on objects and the index on arrays. f narrows to float,
    // and d keeps the double for the double-precision types.
    auto f = [&](const char *name, quint32 i) { return float(num(v, name, i)); };
    auto d = [&](const char *name, quint32 i) { return num(v, name, i); };
    switch (t) {
    case FieldType::SFBool: out = v.toBool(); return true;
    case FieldType::SFFloat: out = float(v.toNumber()); return true;
    case FieldType::SFInt32: out = std::int32_t(v.toInt()); return true;
    case FieldType::SFTime: out = vrml::timeValue(v.toNumber()); return true;
    case FieldType::SFDouble: out = vrml::makeValue<FieldType::SFDouble>(v.toNumber()); return true;
    case FieldType::SFString: out = v.toString().toStdString(); return true;
    case FieldType::SFNode: {
        // null and undefined both clear the node. Any other value must carry a numeric __id, as
        // that is how a script's proxy refers to a node in the host's table.
        if (v.isNull() || v.isUndefined()) {
            out = NodePtr{};
            return true;
        }
        QJSValue id = v.property("__id");
        if (!id.isNumber()) return false;
        out = host.nodeById(id.toInt());
        return true;
    }
    default: break;
    }
    if (!v.isObject()) return false; // the rest are objects (or arrays of numbers)
    switch (t) {
    case FieldType::SFVec2f: out = Vec2f{f("x", 0), f("y", 1)}; return true;
    case FieldType::SFVec3f: out = vrml::Vec3f{f("x", 0), f("y", 1), f("z", 2)}; return true;
    case FieldType::SFColor: out = ColorRGB{f("r", 0), f("g", 1), f("b", 2)}; return true;
    case FieldType::SFRotation: out = vrml::Rotation{f("x", 0), f("y", 1), f("z", 2), f("angle", 3)}; return true;
    case FieldType::SFColorRGBA: out = vrml::RGBA{f("r", 0), f("g", 1), f("b", 2), f("a", 3)}; return true;
    case FieldType::SFVec2d: out = vrml::Vec2d{d("x", 0), d("y", 1)}; return true;
    case FieldType::SFVec3d: out = vrml::Vec3d{d("x", 0), d("y", 1), d("z", 2)}; return true;
    case FieldType::SFVec4f: out = vrml::Vec4f{f("x", 0), f("y", 1), f("z", 2), f("w", 3)}; return true;
    case FieldType::SFVec4d: out = vrml::Vec4d{d("x", 0), d("y", 1), d("z", 2), d("w", 3)}; return true;
    case FieldType::SFMatrix3f: out = jsToMatrix<float, 3>(v); return true;
    case FieldType::SFMatrix3d: out = jsToMatrix<double, 3>(v); return true;
    case FieldType::SFMatrix4f: out = jsToMatrix<float, 4>(v); return true;
    case FieldType::SFMatrix4d: out = jsToMatrix<double, 4>(v); return true;
    case FieldType::SFImage: {
        Image img;
        img.width = v.property("x").toInt();
        img.height = v.property("y").toInt();
        img.components = v.property("comp").toInt();
        QJSValue arr = v.property("array");
        const int n = arr.property("length").toInt();
        // A missing or negative length gives an image without pixels instead of a huge allocation
        // from the cast to size_t.
        img.pixels.resize(std::size_t(std::max(0, n)));
        // toInt() wraps to 32 bits, so 0xFFFFFFFF arrives as -1 and the cast restores the same
        // bits.
        for (int i = 0; i < n; ++i) img.pixels[i] = std::uint32_t(arr.property(quint32(i)).toInt());
        out = std::move(img);
        return true;
    }
    default: return false;
    }
}

template <FieldType MF>
bool jsToList(const QJSValue &v, ScriptHost &host, FieldValue &out)
{
    // The FieldType number is also used as the index into the FieldValue variant, here and in
    // std::get below, so the enum and the variant's alternatives must keep the same order.
    constexpr auto single = static_cast<std::size_t>(vrml::singleOf(MF));
    vrml::ValueOf<MF> list;
    // Converts one element and appends it. A failure ends the whole conversion with out unchanged,
    // so a half-converted list is not passed on.
    auto one = [&](const QJSValue &e) {
        FieldValue fv;
        if (!jsToSingle(e, FieldType(single), host, fv)) return false;
        list.push_back(std::get<single>(std::move(fv)));
        return true;
    };
    if (v.isArray()) {
        const int n = v.property("length").toInt();
        list.reserve(std::size_t(std::max(0, n)));
        for (int i = 0; i < n; ++i) {
            QJSValue e = v.property(quint32(i));
            // A script that sets length from 2 to 4 leaves two holes; they become the type's
            // default value instead of failing.
            if (e.isUndefined()) { // a grown length: default elements
                FieldValue d = defaultValue(FieldType(single));
                list.push_back(std::get<single>(std::move(d)));
            } else if (!one(e)) {
                return false;
            }
        }
    } else if (!v.isUndefined() && !v.isNull()) {
        if (!one(v)) return false; // a single value stands for a list of one
    }
    // undefined and null end up here with an empty list. makeValue takes the field type explicitly
    // because some types share the same element type in C++.
    out = vrml::makeValue<MF>(std::move(list));
    return true;
}

} // namespace

// Converts a field value to JavaScript by visiting the variant: numbers, strings and booleans
// become plain values, nodes become proxies, and the rest objects of the prelude's classes.
// jsToField() is the way back.
QJSValue fieldToJs(QJSEngine &e, ScriptHost &host, const FieldValue &value)
{
    auto vec2 = [&](const auto &v) { return QJSValueList{v.x, v.y}; };
    auto vec3 = [&](const auto &v) { return QJSValueList{v.x, v.y, v.z}; };
    auto vec4 = [&](const auto &v) { return QJSValueList{v.x, v.y, v.z, v.w}; };
    auto node = [&](const NodePtr &n) {
        if (!n) return QJSValue(QJSValue::NullValue);
        // The proxy carries only the number from nodeId(), not a pointer, and nodeById() turns it
        // back into the node.
        return e.globalObject().property("__vrml").property("wrapNode").call({host.nodeId(n)});
    };
    auto image = [&](const Image &v) {
        // Pixels pass as signed numbers, so one with the top bit set looks negative to the script;
        // jsToSingle() restores it.
        QJSValue arr = makeList(e, "MFInt32", v.pixels, [](std::uint32_t p) { return QJSValue(int(p)); });
        return construct(e, "SFImage", {v.width, v.height, v.components, arr});
    };
    // Elements by their own type; the JS class by the field's type (MFTime and MFDouble
    // hold the same numbers).
    const auto type = vrml::typeOf(value);
    // Used as a C string by construct(), so the type name must end in a null and outlive this
    // call.
    const char *const single = fieldTypeName(vrml::singleOf(type)).data();
    auto element = [&](const auto &v) -> QJSValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool>) return QJSValue(v);
        else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) return QJSValue(double(v));
        else if constexpr (std::is_same_v<T, std::int32_t>) return QJSValue(int(v));
        else if constexpr (std::is_same_v<T, std::string>) return QJSValue(QString::fromStdString(v));
        else if constexpr (std::is_same_v<T, Vec2f> || std::is_same_v<T, vrml::Vec2d>)
            return construct(e, single, vec2(v));
        else if constexpr (std::is_same_v<T, vrml::Vec3f> || std::is_same_v<T, vrml::Vec3d>)
            return construct(e, single, vec3(v));
        else if constexpr (std::is_same_v<T, vrml::Vec4f> || std::is_same_v<T, vrml::Vec4d>)
            return construct(e, single, vec4(v));
        else if constexpr (std::is_same_v<T, ColorRGB>) return construct(e, single, {v.r, v.g, v.b});
        else if constexpr (std::is_same_v<T, vrml::RGBA>) return construct(e, single, {v.r, v.g, v.b, v.a});
        else if constexpr (std::is_same_v<T, vrml::Rotation>) return construct(e, single, {v.x, v.y, v.z, v.angle});
        else if constexpr (std::is_same_v<T, NodePtr>) return node(v);
        else if constexpr (std::is_same_v<T, Image>) return image(v);
        else {
            // What remains are the matrices, whose numbers go to the constructor one after another
            // in storage order.
            QJSValueList args;
            for (auto x : v.m) args.push_back(double(x));
            return construct(e, single, args);
        }
    };
    return std::visit(
        [&](const auto &v) -> QJSValue {
            using T = std::decay_t<decltype(v)>;
            // Detects lists by value_type and size(). std::string has both but is a single value,
            // so it is excluded by name.
            if constexpr (requires { typename T::value_type; v.size(); } && !std::is_same_v<T, std::string>) {
                QJSValue list = construct(e, fieldTypeName(type).data(), {});
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const typename T::value_type item = v[i]; // vector<bool> gives proxies
                    list.setProperty(quint32(i), element(item));
                }
                return list;
            } else {
                return element(v);
            }
        },
        value);
}

bool jsToField(const QJSValue &v, FieldType type, ScriptHost &host, FieldValue &out)
{
    if (!isMulti(type)) return jsToSingle(v, type, host, out);
    // Turns the run-time type into a template argument by trying the types from MFColor to the end
    // of the enum; the one that matches runs jsToList(). This relies on the list types standing
    // together at the end with MFColor first, so a new one has to be added inside that range.
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        constexpr auto first = static_cast<std::size_t>(FieldType::MFColor);
        bool ok = false;
        ((type == FieldType(first + I) ? (ok = jsToList<FieldType(first + I)>(v, host, out), 0) : 0), ...);
        return ok;
    }(std::make_index_sequence<vrml::kFieldTypeCount - static_cast<std::size_t>(FieldType::MFColor)>{});
}

// ---------------------------------------------------------------- host

ScriptHost::ScriptHost(ScriptContext &world, const ScriptLimits &limits) : world_(world), limits_(limits) {}

ScriptHost::~ScriptHost()
{
    // Joins the watchdog thread first, so that it cannot interrupt an engine that is being
    // destroyed.
    watchdog_.reset();
    // Engines hold proxies of nodes; drop them before the node table.
    for (auto &s : scripts_) {
        // The engine goes before the bridge, because its global object still refers to the bridge.
        s->engine.reset();
        s->bridge.reset();
    }
}

void ScriptHost::add(const NodePtr &script)
{
    // Adding a node twice changes nothing. The raw pointer can serve as the key because the Script
    // holds the node.
    if (byNode_.count(script.get())) return;
    auto s = std::make_unique<Script>();
    s->node = script;
    s->name = script->name().empty() ? "Script" : "Script " + script->name();
    // Scripts that arrive after the first initializeAll() run their top level under the per-frame
    // time limit, not the longer-lived start-up rules.
    s->createdAtRunTime = started_;
    byNode_[script.get()] = s.get();
    scripts_.push_back(std::move(s));
    // Only noted here; the script starts at a later initializeAll().
    pendingInit_ = true;
}

bool ScriptHost::disabled(const Node &script) const
{
    auto it = byNode_.find(&script);
    return it != byNode_.end() && it->second->disabled;
}

int ScriptHost::nodeId(const NodePtr &node)
{
    // A node keeps one id however often it is handed to scripts. Ids are indices into nodes_,
    // which is only appended to here, so an id that a script has stored goes on meaning the same
    // node.
    auto it = nodeIds_.find(node.get());
    if (it != nodeIds_.end()) return it->second;
    nodes_.push_back(node);
    int id = int(nodes_.size()) - 1;
    nodeIds_[node.get()] = id;
    return id;
}

NodePtr ScriptHost::nodeById(int id) const
{
    // Ids come back from JavaScript and can be any number, so both ends of the range are checked;
    // an unknown id gives a null node.
    return id >= 0 && std::size_t(id) < nodes_.size() ? nodes_[std::size_t(id)] : nullptr;
}

void ScriptHost::output(Script &s, const std::string &line)
{
    if (s.lines >= limits_.linesPerFrame) {
        // outputCut stays set across frames, so this notice appears once per script, while lines
        // starts again from 0 in each frame.
        if (!s.outputCut)
            world_.browser().print(s.name + ": prints more than " + std::to_string(limits_.linesPerFrame) +
                                     " lines per frame; the rest of each frame's output is left out");
        s.outputCut = true;
        return;
    }
    ++s.lines;
    if (line.size() <= limits_.lineChars) {
        world_.browser().print(line);
        return;
    }
    // If the limit is 10 and byte 10 continues a character that began at byte 9, the cut moves
    // back to 9. The count printed after the dots is in bytes.
    std::size_t cut = limits_.lineChars;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut; // whole UTF-8 characters
    world_.browser().print(line.substr(0, cut) + "... (" + std::to_string(line.size() - cut) + " more bytes)");
}

void ScriptHost::report(Script &s, const std::string &message)
{
    // The same complaint every frame says nothing new: once a second is enough.
    const double now = world_.now();
    // Messages are told apart by their full text, and the interval is measured in world time.
    auto [it, fresh] = s.reported.try_emplace(message, now);
    if (!fresh) {
        if (now - it->second < 1.0) return;
        it->second = now;
    }
    // Bounds the memory used by messages whose text keeps changing. After a clear, a recent
    // message may be shown again within its second.
    if (s.reported.size() > 64) s.reported.clear();
    output(s, s.name + ": " + message);
}

void ScriptHost::disable(Script &s, const std::string &why)
{
    // Makes the first reason the only one printed, as several limits can be hit while one call
    // unwinds.
    if (s.disabled) return;
    s.disabled = true;
    world_.browser().print(s.name + ": " + why);
    // A call of its own under way ends at its next step; the engine goes at the next frame.
    if (s.engine) s.engine->setInterrupted(true);
    // Events that wait for this script would never be delivered to it, and they would hold up
    // later events for the others.
    std::erase_if(deferred_, [&](const Deferred &d) { return d.node == s.node; });
}

void ScriptHost::releaseEngines()
{
    // Inside a call the engine to be freed may be the one that is running, so this waits until no
    // script call is on the stack.
    if (depth_ > 0) return;
    for (auto &s : scripts_)
        if (s->disabled && s->engine) {
            s->engine.reset();
            s->bridge.reset();
        }
}

// Before the first beginFrame() scripts draw on the start-up budget, afterwards on the per-frame
// one. Only outermost calls add to frameUsed_.
bool ScriptHost::overBudget() const { return frameUsed_ >= (inFrame_ ? limits_.frameSeconds : limits_.startSeconds); }

void ScriptHost::refuse(const Script &s, const std::string &what, const std::string &url) const
{
    world_.browser().error(s.name + ": " + what + ": " + refusedReference(url));
}

// Returns the code of the first usable entry in url: inline text after a script scheme, or the
// contents of a local file. Entries that cannot be used are passed over, and error then tells
// load() what to report.
std::string ScriptHost::source(const Script &s, std::string &error) const
{
    const Node &node = *s.node;
    const auto &urls = node.mfString(vrml::Script::url);
    for (const std::string &u : urls) {
        std::string_view sv(u);
        while (!sv.empty() && (sv.front() == ' ' || sv.front() == '\n' || sv.front() == '\t')) sv.remove_prefix(1);
        for (const char *scheme : {"javascript:", "vrmlscript:", "ecmascript:"})
            if (sv.starts_with(scheme)) return std::string(sv.substr(std::string_view(scheme).size()));
        if (sv.ends_with(".class") || sv.starts_with("java:")) {
            error = "Java scripts (" + u + ") are not supported; only ECMAScript";
            continue;
        }
        const std::string &base = world_.baseOf(node);
        // Relative URLs resolve against the file the Script came from. mayFollow() is asked before
        // the path is opened.
        std::string full = resolveUrl(base, u), path;
        if (!mayFollow(base, full)) {
            refuse(s, "url", full);
            if (error.empty()) error = "not run: none of its URLs may be read";
            continue;
        }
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

bool ScriptHost::load(Script &s)
{
    // Set before anything can fail, so that a broken script is read only once.
    s.loaded = true;
    std::string error;
    std::string code = source(s, error);
    if (code.empty()) {
        report(s, error);
        disable(s, "script disabled");
        return false;
    }
    // The order matters from here on: the bridge is in place before the prelude, the prelude
    // before the fields, and the fields before the script's own code, which may use them at its
    // top level.
    s.engine = std::make_unique<QJSEngine>();
    s.bridge = std::make_unique<ScriptBridge>(*this, s);
    QJSEngine &e = *s.engine;
    e.globalObject().setProperty("__bridge", e.newQObject(s.bridge.get()));
    // The unique_ptr in Script owns the bridge; without this the engine's garbage collector could
    // delete it too.
    QJSEngine::setObjectOwnership(s.bridge.get(), QJSEngine::CppOwnership);
    QJSValue r = e.evaluate(QString::fromUtf8(kScriptPrelude), "prelude.js");
    if (r.isError()) {
        disable(s, "internal: " + r.toString().toStdString());
        return false;
    }
    QJSValue vrml = e.globalObject().property("__vrml");
    vrml.property("limitAllocations").call({double(limits_.memoryBytes)});
    QJSValue define = vrml.property("defineField");
    const NodeType &t = s.node->type();
    // Starts after the fields that every Script node has, leaving those declared by the author.
    // EventIns are skipped because they reach the script as function calls, not as variables.
    for (std::size_t i = vrml::Script::fieldCount; i < t.fieldCount(); ++i) {
        const FieldInfo &f = t.field(FieldIndex(i));
        if (f.access == Access::EventIn) continue;
        define.call({QString::fromStdString(f.name), f.access == Access::EventOut,
                     fieldToJs(e, *this, s.node->get(FieldIndex(i)))});
    }
    // The script's own top level runs like a call of it.
    const QString text = QString::fromStdString(code), name = QString::fromStdString(s.name);
    return run(s, "its top level", Part::TopLevel, s.createdAtRunTime ? CallKind::Event : CallKind::Start,
               [&](QJSEngine &engine) { return engine.evaluate(text, name); });
}

bool ScriptHost::call(Script &s, const char *function, const std::vector<QJSValue> &args, CallKind kind)
{
    if (s.disabled || !s.engine) return false;
    QJSValue fn = s.engine->globalObject().property(function);
    // A script need not define initialize(), shutdown() or a function for an eventIn; a missing
    // one is not an error.
    if (!fn.isCallable()) return false;
    const QJSValueList list(args.begin(), args.end());
    // initialize() is told apart because a script whose start was cut off cannot go on, while an
    // ordinary function can be called again for the next event.
    const Part part = std::string_view(function) == "initialize" ? Part::Initialize : Part::Function;
    return run(s, std::string(function) + "()", part, kind, [&](QJSEngine &) { return fn.call(list); });
}

bool ScriptHost::run(Script &s, const std::string &what, Part part, CallKind kind,
                     const std::function<QJSValue(QJSEngine &)> &body)
{
    QJSEngine &e = *s.engine;
    // The watchdog thread starts with the first script call, so a world without scripts has none.
    if (!watchdog_) watchdog_ = std::make_unique<ScriptWatchdog>();
    // Only the outermost call is measured. Its time and memory growth include those of calls
    // nested in it, which would otherwise be counted twice.
    const bool outer = depth_ == 0;
    // A call may use a whole frame's budget; calls after the budget is spent wait
    // for a later frame, so a frame's scripts take at most about twice the budget.
    const double limit = kind == CallKind::Start ? limits_.callSeconds : limits_.frameSeconds;
    // What the script has left of its total: with a limit of 100 MB and 30 MB already charged,
    // this call may grow the process by 70 MB. A nested call is not watched, as the outer one
    // covers it.
    const std::size_t allowance = !outer ? std::numeric_limits<std::size_t>::max()
                                  : limits_.memoryBytes > s.memory ? limits_.memoryBytes - s.memory
                                                                   : 0;
    const std::size_t rss0 = outer ? residentBytes() : 0;
    const Clock::time_point t0 = Clock::now();
    ++depth_;
    watchdog_->arm(&e, limit, allowance);
    const QJSValue r = body(e);
    const ScriptWatchdog::Outcome stopped = watchdog_->disarm();
    --depth_;
    if (outer) {
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        frameUsed_ += seconds;
        s.frameSeconds += seconds;
        const std::size_t rss1 = residentBytes();
        // Memory the process gave back is credited, but not below zero: with 30 MB charged, a drop
        // of 10 MB leaves 20, and with 4 MB charged it leaves 0.
        s.memory = rss1 >= rss0 ? s.memory + (rss1 - rss0) : s.memory - std::min(s.memory, rss0 - rss1);
    }
    if (s.disabled) return false; // from inside the call (a cap, a refused allocation)
    // The flag stays set until it is cleared, and would end the script's next call at once. A
    // disabled script returns above with it still set.
    if (stopped.any()) e.setInterrupted(false);
    // The second test catches growth that the watchdog did not sample before the call ended, or
    // that was built up over several calls.
    if (stopped.memory || s.memory > limits_.memoryBytes) {
        disable(s, what + " grew the memory by more than " + megabytes(limits_.memoryBytes) +
                       " and was stopped; script disabled");
        return false;
    }
    if (stopped.time && kind == CallKind::Start) {
        disable(s, what + " ran longer than " + duration(limit) + " and was stopped; script disabled");
        return false;
    }
    if (stopped.any()) {
        // The start of a script cannot be given again: stopped is stopped for good.
        if (part != Part::Function) {
            // Otherwise a script could go over the budget unpunished by creating new scripts that
            // do so for it.
            if (s.creator) strike(*s.creator);
            disable(s, what + " was stopped after " + milliseconds(limit) +
                           ", the time scripts may use per frame; script disabled");
            return false;
        }
        // Fetching the outputs also empties them, so that the next call does not send what this
        // one left behind.
        e.globalObject().property("__vrml").property("takeOutputs").call(); // an unfinished call sends nothing
        // A call stopped from outside gets neither a message nor a strike; those go to the outer
        // call that ran late.
        if (stopped.time) {
            report(s, what + " was stopped after " + milliseconds(limit) + ", the time scripts may use per frame");
            strike(s);
        }
        return false;
    }
    if (r.isError()) {
        const std::string where = "line " + r.property("lineNumber").toString().toStdString() + ": ";
        if (part == Part::TopLevel) {
            disable(s, where + r.toString().toStdString() + "; script disabled");
            return false;
        }
        // A function that throws is reported but keeps its script alive, and the eventOuts it had
        // assigned before the error are still sent below.
        report(s, what + ", " + where + r.toString().toStdString());
    }
    flushOutputs(s);
    return true;
}

void ScriptHost::strike(Script &s)
{
    // The creator is charged before the test for an existing strike, so it is reached even when
    // this script has been struck already in this frame.
    if (s.creator) strike(*s.creator);
    // One strike per frame at most, however many calls ran late.
    if (s.disabled || (s.strikes & 1u)) return;
    s.strikes |= 1u;
    // Only the last 16 frames count. Bits 1011 are three strikes in four frames, and older ones
    // drop out as beginFrame() shifts.
    if (std::popcount(s.strikes & 0xFFFFu) >= limits_.strikesToDisable)
        disable(s, "took more than the " + milliseconds(limits_.frameSeconds) + " scripts may use per frame in " +
                       std::to_string(limits_.strikesToDisable) + " recent frames; script disabled");
}

void ScriptHost::flushOutputs(Script &s)
{
    if (!s.engine) return;
    QJSValue vrml = s.engine->globalObject().property("__vrml");
    // Gives the names written since the last call: dirty for assigned eventOuts, touched for those
    // that were only read and may have been changed in place, such as one element of a list.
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
        if (!jsToField(fields.property(name), f.type, *this, v)) {
            report(s, "value assigned to " + f.name + " is not an " + std::string(fieldTypeName(f.type)));
            continue;
        }
        // Read and perhaps changed in place: send only if it did change.
        if (!assigned && v == s.node->get(FieldIndex(i))) continue;
        // An assigned eventOut is sent even if its value is the same as before. Events go out in
        // the order the fields are declared, not in the order of assignment.
        world_.sendOut(*s.node, FieldIndex(i), v);
    }
}

void ScriptHost::initialize(Script &s, double now, CallKind kind)
{
    if (s.initialized) return;
    // Set before the script runs, because its top level may send an event that comes back to this
    // script through deliver().
    s.initialized = true;
    if (!s.loaded && !load(s)) return;
    call(s, "initialize", {QJSValue(now)}, kind);
}

void ScriptHost::initializeAll(double now)
{
    // Taken once before the loop, so the scripts of the first pass all count as start-up calls.
    const CallKind kind = started_ ? CallKind::Event : CallKind::Start;
    // Cleared before the loop, so that a script added while it runs can set it again.
    pendingInit_ = false;
    // An index and a fresh size() each time, because starting a script can create others and make
    // scripts_ grow.
    for (std::size_t i = 0; i < scripts_.size(); ++i) {
        if (scripts_[i]->initialized) continue;
        if (overBudget()) { // the rest start in later frames
            pendingInit_ = true;
            break;
        }
        initialize(*scripts_[i], now, kind);
    }
    started_ = true;
}

// Only asks for a pass; eventsProcessed() makes it once no script call is under way.
void ScriptHost::initializeNew(double) { pendingInit_ = true; }

void ScriptHost::deliver(Node &node, FieldIndex field, const FieldValue &value, double now)
{
    auto it = byNode_.find(&node);
    if (it == byNode_.end()) return;
    Script &s = *it->second;
    if (s.disabled) return;
    const FieldInfo &f = node.type().field(field);
    if (f.access != Access::EventIn) return;
    // The node keeps the value even if the call has to wait or its event is dropped.
    node.set(field, value);
    // A new event also waits when others are already waiting, or it would overtake them. During
    // the replay that rule is off, since each event taken from the queue would go straight back in
    // and the loop in beginFrame() would not end.
    if (overBudget() || (!replaying_ && !deferred_.empty())) {
        // This frame's script time is spent: the call waits for a later frame, in order.
        if (deferred_.size() < limits_.deferredEvents) {
            deferred_.push_back({s.node, field, value});
        } else if (!deferredDropped_) {
            deferredDropped_ = true;
            world_.browser().print("Scripts: more than " + std::to_string(limits_.deferredEvents) +
                                     " events wait for script time; further ones are dropped");
        }
        return;
    }
    // An event can reach a script before its turn in initializeAll(); initialize() then runs
    // first.
    if (!s.initialized) initialize(s, now, started_ ? CallKind::Event : CallKind::Start);
    if (s.disabled || !s.engine) return;
    s.gotEvents = true;
    call(s, f.name.c_str(), {fieldToJs(*s.engine, *this, value), QJSValue(now)});
}

void ScriptHost::eventsProcessed(double now)
{
    // Not inside another script's call: the start of new scripts waits for the outermost one to
    // finish.
    if (pendingInit_ && depth_ == 0) initializeAll(now);
    // Scripts that the budget does not reach keep gotEvents and get their eventsProcessed() in a
    // later round.
    for (std::size_t i = 0; i < scripts_.size() && !overBudget(); ++i) {
        Script &s = *scripts_[i];
        if (!s.gotEvents) continue;
        s.gotEvents = false;
        call(s, "eventsProcessed", {});
    }
}

void ScriptHost::shutdownAll(double)
{
    frameUsed_ = 0;
    for (auto &s : scripts_)
        if (s->initialized && !s->disabled) call(*s, "shutdown", {});
}

void ScriptHost::retire(const std::unordered_set<const Node *> &gone)
{
    for (auto &s : scripts_) {
        if (s->disabled || !gone.count(s->node.get())) continue;
        // Has to come before disabled is set, because call() refuses a disabled script.
        if (s->initialized) call(*s, "shutdown", {});
        s->disabled = true; // quietly: nothing went wrong
        if (s->engine) s->engine->setInterrupted(true);
        std::erase_if(deferred_, [&](const Deferred &d) { return d.node == s->node; });
    }
    releaseEngines();
}

void ScriptHost::beginFrame(double now)
{
    // The script that took most of an overrun frame is the one to blame for it.
    if (inFrame_ && frameUsed_ > limits_.frameSeconds) {
        // The strict comparison gives a tie to the script that comes first in the list. Start-up
        // time is not judged here, as inFrame_ is still false at the first frame.
        Script *top = nullptr;
        for (auto &s : scripts_)
            if (!top || s->frameSeconds > top->frameSeconds) top = s.get();
        if (top) strike(*top);
    }
    frameUsed_ = 0;
    inFrame_ = true;
    for (auto &s : scripts_) {
        s->frameSeconds = 0;
        s->lines = 0;
        // Makes room in bit 0 for the new frame. The strike for the old frame was set just above,
        // so it moves to bit 1 with the rest.
        s->strikes <<= 1;
    }
    releaseEngines();
    // Comes after the reset, so work caused by finished reads counts towards the new frame, and
    // before the replay, so events it sends to scripts line up behind those already waiting.
    finishLoads(now);
    replaying_ = true;
    while (!deferred_.empty() && !overBudget()) {
        // Moved out of the queue before the call, because the script may add to deferred_ or, if
        // disabled, have its entries erased.
        Deferred d = std::move(deferred_.front());
        deferred_.pop_front();
        deliver(*d.node, d.field, d.value, now);
    }
    replaying_ = false;
    // Once the queue has drained, a later overflow is announced again.
    if (deferred_.empty()) deferredDropped_ = false;
}

// ---------------------------------------------------------------- run-time creation

namespace {

// Nodes reachable from roots (PROTO bodies and Inlines included), counting up to `limit` + 1.
std::pair<std::size_t, std::size_t> countNodes(const std::vector<NodePtr> &roots, std::size_t limit)
{
    // Nodes may be shared through USE, so a node is counted once however many fields lead to it.
    // The explicit stack keeps a deep scene from exhausting the call stack.
    std::unordered_set<const Node *> seen;
    std::vector<const Node *> todo;
    std::size_t scripts = 0;
    for (const NodePtr &r : roots)
        if (r) todo.push_back(r.get());
    // Stops as soon as the answer is "too many": with a limit of 10 the count ends at 11, however
    // large the world is.
    while (!todo.empty() && seen.size() <= limit) {
        const Node *n = todo.back();
        todo.pop_back();
        if (!seen.insert(n).second) continue;
        scripts += n->is(NodeKind::Script);
        const NodeType &t = n->type();
        for (std::size_t i = 0; i < t.fieldCount(); ++i) {
            const FieldInfo &f = t.field(FieldIndex(i));
            if (f.type == FieldType::SFNode) {
                if (const NodePtr &c = n->sfNode(FieldIndex(i))) todo.push_back(c.get());
            } else if (f.type == FieldType::MFNode) {
                for (const NodePtr &c : n->mfNode(FieldIndex(i)))
                    if (c) todo.push_back(c.get());
            }
        }
        if (const ProtoInstance *pi = n->protoInstance())
            for (const NodePtr &b : pi->body)
                if (b) todo.push_back(b.get());
        if (n->is(NodeKind::Inline) && n->inlineScene())
            for (const NodePtr &c : n->inlineScene()->roots)
                if (c) todo.push_back(c.get());
    }
    return {seen.size(), scripts};
}

} // namespace

bool ScriptHost::adopt(Script &by, const std::shared_ptr<Scene> &scene, const std::string &base)
{
    // The limits are totals over all scripts of the host, but the script that goes over one is the
    // one disabled. The checks come before any counter or the world is changed, so a refused scene
    // leaves no trace.
    if (createdWorlds_ >= limits_.createdWorlds) {
        disable(by, "created more than " + std::to_string(limits_.createdWorlds) + " worlds; script disabled");
        return false;
    }
    const std::size_t room = limits_.createdNodes - std::min(limits_.createdNodes, createdNodes_);
    const auto [nodes, scripts] = countNodes(scene->roots, room);
    // Also covers a count that broke off early, whose number of scripts would be too low to judge
    // below.
    if (nodes > room) {
        disable(by, "created more than " + std::to_string(limits_.createdNodes) + " nodes; script disabled");
        return false;
    }
    if (createdScripts_ + scripts > limits_.createdScripts) {
        disable(by, "created more than " + std::to_string(limits_.createdScripts) + " scripts; script disabled");
        return false;
    }
    ++createdWorlds_;
    createdNodes_ += nodes;
    createdScripts_ += scripts;
    const std::size_t known = scripts_.size();
    world_.adopt(*scene, base);
    // Scripts that joined during the world's adopt() stand behind the old ones in the list, and by
    // answers for their time from now on.
    for (std::size_t i = known; i < scripts_.size(); ++i) scripts_[i]->creator = &by;
    keep_.push_back(scene); // the new nodes keep the read scene alive
    return true;
}

void ScriptHost::startLoad(Script &by, std::vector<std::string> urls, const NodePtr &target, FieldIndex event)
{
    if (loads_.size() >= limits_.pendingLoads) {
        report(by, "createVrmlFromURL: " + std::to_string(loads_.size()) +
                       " reads are under way already; this one is refused");
        return;
    }
    auto load = std::make_shared<Load>();
    load->by = &by;
    load->target = target;
    load->field = event;
    // finishLoads() compares this with its own time and hands the result over only at a later one.
    load->askedAt = world_.now();
    // Detached: a slow disk must not hold up the world that asked, nor its end.
    std::thread([urls = std::move(urls), max = limits_.urlBytes, result = load->result] {
        readForScript(urls, max, *result);
    }).detach();
    // The Load stays in the list until finishLoads() takes it, and counts towards pendingLoads
    // until then.
    loads_.push_back(std::move(load));
}

void ScriptHost::finishLoads(double now)
{
    // Finished reads are moved out first and handled afterwards, because the new nodes may start
    // scripts that call startLoad() and change loads_.
    std::vector<std::shared_ptr<Load>> ready;
    std::erase_if(loads_, [&](const std::shared_ptr<Load> &l) {
        // A read asked for by initialize() can end before the first frame of the same time.
        if (!(l->askedAt < now)) return false;
        // Held only to look at done. Once it is set the worker writes nothing more, so the scene
        // and error are read below without the lock.
        std::lock_guard g(l->result->m);
        if (!l->result->done) return false;
        ready.push_back(l);
        return true;
    });
    for (const auto &l : ready) {
        Script &by = *l->by;
        // A script disabled while its file was being read gets nothing, and the scene is dropped.
        if (by.disabled) continue;
        if (!l->result->scene) {
            report(by, "createVrmlFromURL: " + l->result->error);
            continue;
        }
        const std::shared_ptr<Scene> &scene = l->result->scene;
        int shown = 0;
        for (const Diagnostic &d : scene->diagnostics)
            if (shown++ < 5) report(by, "createVrmlFromURL: " + d.toString());
        // Nodes read from a file belong to it: their references resolve against it.
        if (adopt(by, scene, scene->url)) world_.write(l->target, l->field, scene->roots);
    }
}

void ScriptHost::waitForLoads(double seconds)
{
    // One deadline for all reads together: with 2 s given and 1.5 s spent on the first, the second
    // gets at most 0.5 s.
    const Clock::time_point end =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (const auto &l : loads_) {
        if (l->waited) continue; // a read that hangs holds up one step, not every one
        l->waited = true;
        std::unique_lock g(l->result->m);
        // The condition is tested before sleeping, so a read that has already finished costs no
        // wait, even past the deadline.
        l->result->cv.wait_until(g, end, [&] { return l->result->done; });
    }
}

} // namespace vistaro::runtime

#include "ScriptHost.moc"
