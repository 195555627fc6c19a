#pragma once
// Script nodes in ECMAScript (ISO/IEC 14772-1 §4.12, annex C) on QJSEngine: one
// engine per Script so their globals stay apart and a runaway one can be stopped
// alone. Scripts see their fields, SFNode proxies and the Browser object; nothing
// of the file system or network beyond what Browser offers.
#include "vrml/Node.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QJSEngine;
class QJSValue;

namespace vistaro::runtime {

class Runtime;
class ScriptWatchdog;

class ScriptHost {
public:
    ScriptHost(Runtime &runtime, double timeLimitSeconds);
    ~ScriptHost();

    void add(const vrml::NodePtr &script);
    std::size_t count() const { return scripts_.size(); }
    bool disabled(const vrml::Node &script) const;

    void initializeAll(double now);
    // Scripts created at run time (createVrmlFromString) are initialised at the end
    // of the current cascade.
    void initializeNew(double now);
    // An event for one of the script's eventIns: stores it and calls the function.
    void deliver(vrml::Node &script, vrml::FieldIndex field, const vrml::FieldValue &value, double now);
    // End of a cascade: eventsProcessed() for the scripts that received events.
    void eventsProcessed(double now);
    void shutdownAll(double now);

    // Node handles shared by every script's SFNode proxies.
    int nodeId(const vrml::NodePtr &node);
    vrml::NodePtr nodeById(int id) const;

    struct Script;

private:
    friend class ScriptBridge;
    bool load(Script &s);
    std::string source(const Script &s, std::string &error) const;
    bool call(Script &s, const char *function, const std::vector<QJSValue> &args);
    void flushOutputs(Script &s);
    void report(const Script &s, const std::string &message) const;
    // A URL the script's world may not follow (what: the request), as a console error.
    void refuse(const Script &s, const std::string &what, const std::string &url) const;
    void initialize(Script &s, double now);

    Runtime &runtime_;
    double timeLimit_;
    std::unique_ptr<ScriptWatchdog> watchdog_;
    std::vector<std::unique_ptr<Script>> scripts_;
    std::unordered_map<const vrml::Node *, Script *> byNode_;
    std::vector<vrml::NodePtr> nodes_;
    std::unordered_map<const vrml::Node *, int> nodeIds_;
    bool pendingInit_ = false;
    int depth_ = 0; // script calls under way (calls never nest, events are queued)
};

// Value conversions between fields and script values (exposed for tests).
QJSValue fieldToJs(QJSEngine &engine, ScriptHost &host, const vrml::FieldValue &value);
bool jsToField(const QJSValue &v, vrml::FieldType type, ScriptHost &host, vrml::FieldValue &out);

} // namespace vistaro::runtime
