#pragma once
// What scripts and Anchors ask of the viewer (ISO/IEC 14772-1 §4.12.10 Browser
// script interface). The viewer implements it; the defaults do nothing harmful.
#include "vrml/Diagnostic.h"
#include "vrml/Types.h"

#include <string>
#include <vector>

namespace vistaro::runtime {

// Also where the runtime reports problems it finds after the load, such as those of
// geometry it builds again for picking and collision.
class BrowserHost : public vrml::DiagnosticSink {
public:
    virtual ~BrowserHost() = default;
    void report(vrml::Diagnostic) override {}
    // print()/trace() output and script errors (one line each, no newline).
    virtual void print(const std::string &) {}
    // A refused or failed request of the world's (one line): the console's errors.
    virtual void error(const std::string &line) { print(line); }
    virtual double currentSpeed() { return 0; }
    virtual double currentFrameRate() { return 0; }
    virtual std::string worldUrl() { return {}; }
    // Browser.replaceWorld(nodes): the viewer shows these nodes as the new world.
    virtual void replaceWorld(const std::vector<vrml::NodePtr> &) {}
    // Browser.loadURL(url, parameter): like an Anchor; url is resolved against the
    // script's file, and URLs its world may not follow are already dropped.
    virtual void loadUrl(const std::vector<std::string> & /*url*/, const std::vector<std::string> & /*parameter*/) {}
    // Browser.setDescription(text): status line text.
    virtual void setDescription(const std::string &) {}
};

} // namespace vistaro::runtime
