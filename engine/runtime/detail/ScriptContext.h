#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// What the script host needs of the world its scripts run in (ISO/IEC 14772-1 §4.12.10):
// the Browser calls, writes into the event cascade and run-time ROUTEs, and nothing else of
// the runtime.
#include "vrml/Node.h"

#include <string>
#include <vector>

namespace vistaro::vrml {
struct Scene;
}

namespace vistaro::runtime {

class BrowserHost;

class ScriptContext {
public:
    virtual BrowserHost &browser() = 0;
    // The timestamp of the events being processed.
    virtual double now() const = 0;
    // Browser.getWorldURL: the viewer's URL for the world, else the world file's.
    virtual std::string worldUrl() = 0;
    // The URL of the file a Script came from (its relative URLs and origin).
    virtual const std::string &baseOf(const vrml::Node &node) const = 0;
    // A script's eventOut, into the cascade under way.
    virtual void sendOut(vrml::Node &script, vrml::FieldIndex eventOut, const vrml::FieldValue &value) = 0;
    // A write to a field of another node (directOutput, an SFNode's field): an event to an
    // eventIn, or a plain field set. False when the field takes no such value.
    virtual bool write(const vrml::NodePtr &node, vrml::FieldIndex field, const vrml::FieldValue &value) = 0;
    // Browser.addRoute/deleteRoute; names accept set_/_changed forms.
    virtual bool addRoute(const vrml::NodePtr &from, const std::string &eventOut, const vrml::NodePtr &to,
                          const std::string &eventIn) = 0;
    virtual bool deleteRoute(const vrml::NodePtr &from, const std::string &eventOut, const vrml::NodePtr &to,
                             const std::string &eventIn) = 0;
    // A world read at run time (createVrml*) joins this one: its ROUTEs, then its nodes;
    // base is the URL it was read from.
    virtual void adopt(const vrml::Scene &created, const std::string &base) = 0;

protected:
    ~ScriptContext() = default;
};

} // namespace vistaro::runtime
