#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Script nodes in ECMAScript (ISO/IEC 14772-1 §4.12, annex C) on QJSEngine: one
// engine per Script so their globals stay apart and a runaway one can be stopped
// alone. Scripts see their fields, SFNode proxies and the Browser object; nothing
// of the file system or network beyond what Browser offers.
//
// A world's scripts must not take the viewer down: they share a time budget per
// frame, each may grow the process by a bounded amount, their console output is
// rationed, what they create at run time is capped, and createVrmlFromURL reads
// on a worker thread and answers on a later frame.
#include "runtime/detail/ScriptContext.h"
#include "runtime/ScriptLimits.h"
#include "vrml/Node.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QJSEngine;
class QJSValue;

namespace vistaro::vrml {
struct Scene;
}

namespace vistaro::runtime {

class ScriptWatchdog;

class ScriptHost {
public:
    ScriptHost(ScriptContext &world, const ScriptLimits &limits);
    ~ScriptHost();

    void add(const vrml::NodePtr &script);
    std::size_t count() const { return scripts_.size(); }
    bool disabled(const vrml::Node &script) const;

    void initializeAll(double now);
    // Scripts created at run time (createVrmlFromString) are initialised at the end
    // of the current cascade.
    void initializeNew(double now);
    // An event for one of the script's eventIns: stores it and calls the function
    // (or, when this frame's budget is spent, on a later frame).
    void deliver(vrml::Node &script, vrml::FieldIndex field, const vrml::FieldValue &value, double now);
    // End of a cascade: eventsProcessed() for the scripts that received events.
    void eventsProcessed(double now);
    void shutdownAll(double now);
    // Scripts whose nodes left the world (an Inline's old content): shutdown(), then they
    // run no more. Their records stay, so their nodes' addresses stay theirs.
    void retire(const std::unordered_set<const vrml::Node *> &gone);
    // Start of a frame: judges the last one, then hands out what waited for this one
    // (deferred events, finished createVrmlFromURL reads).
    void beginFrame(double now);
    // Offline runs: waits (at most `seconds`) for createVrmlFromURL reads under way.
    void waitForLoads(double seconds);
    // Work for a later frame: deferred events or createVrmlFromURL reads under way.
    bool pending() const { return !deferred_.empty() || !loads_.empty(); }

    // Node handles shared by every script's SFNode proxies.
    int nodeId(const vrml::NodePtr &node);
    vrml::NodePtr nodeById(int id) const;

    // Run-time creation so far (for diagnostics and tests).
    std::size_t createdWorlds() const { return createdWorlds_; }
    std::size_t createdScripts() const { return createdScripts_; }

    struct Script;
    struct Load;

private:
    friend class ScriptBridge;
    bool load(Script &s);
    std::string source(const Script &s, std::string &error) const;
    // Start: while the world starts, under the per-call limit; Event: under the frame budget.
    enum class CallKind { Start, Event };
    enum class Part { TopLevel, Initialize, Function };
    bool call(Script &s, const char *function, const std::vector<QJSValue> &args, CallKind kind = CallKind::Event);
    // One guarded stretch of a script's code: timed, watched, its growth charged to it.
    bool run(Script &s, const std::string &what, Part part, CallKind kind,
             const std::function<QJSValue(QJSEngine &)> &body);
    void strike(Script &s);
    void flushOutputs(Script &s);
    // A console line of the script's, within its ration.
    void output(Script &s, const std::string &line);
    void report(Script &s, const std::string &message);
    void disable(Script &s, const std::string &why);
    // A URL the script's world may not follow (what: the request), as a console error.
    void refuse(const Script &s, const std::string &what, const std::string &url) const;
    void initialize(Script &s, double now, CallKind kind);
    bool overBudget() const;
    // Makes the nodes of a world read for `by` part of this one; false (and `by`
    // disabled) when that would pass a cap.
    bool adopt(Script &by, const std::shared_ptr<vrml::Scene> &scene, const std::string &base);
    void startLoad(Script &by, std::vector<std::string> urls, const vrml::NodePtr &target, vrml::FieldIndex event);
    void finishLoads(double now);
    void releaseEngines();

    ScriptContext &world_;
    ScriptLimits limits_;
    std::unique_ptr<ScriptWatchdog> watchdog_;
    std::vector<std::unique_ptr<Script>> scripts_;
    std::unordered_map<const vrml::Node *, Script *> byNode_;
    std::vector<vrml::NodePtr> nodes_;
    std::unordered_map<const vrml::Node *, int> nodeIds_;
    bool pendingInit_ = false, started_ = false;
    int depth_ = 0; // script calls under way (a script writing another Script's eventIn nests)

    double frameUsed_ = 0; // seconds of script calls in this frame (or in the world's start)
    bool inFrame_ = false; // frameUsed_ belongs to a frame, not to the start
    struct Deferred {
        vrml::NodePtr node;
        vrml::FieldIndex field;
        vrml::FieldValue value;
    };
    std::deque<Deferred> deferred_;
    bool deferredDropped_ = false, replaying_ = false;

    std::size_t createdWorlds_ = 0, createdNodes_ = 0, createdScripts_ = 0;
    std::vector<std::shared_ptr<vrml::Scene>> keep_; // read worlds own the nodes made from them
    std::vector<std::shared_ptr<Load>> loads_;
};

// Value conversions between fields and script values (exposed for tests).
QJSValue fieldToJs(QJSEngine &engine, ScriptHost &host, const vrml::FieldValue &value);
bool jsToField(const QJSValue &v, vrml::FieldType type, ScriptHost &host, vrml::FieldValue &out);

} // namespace vistaro::runtime
