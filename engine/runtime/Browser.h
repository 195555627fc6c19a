#pragma once
// What scripts and Anchors ask of the viewer (ISO/IEC 14772-1 §4.12.10 Browser
// script interface). The viewer implements it; the defaults do nothing harmful.
#include "vrml/Types.h"

#include <string>
#include <vector>

namespace vistaro::runtime {

class BrowserHost {
public:
    virtual ~BrowserHost() = default;
    // print()/trace() output and script errors (one line each, no newline).
    virtual void print(const std::string &) {}
    virtual double currentSpeed() { return 0; }
    virtual double currentFrameRate() { return 0; }
    virtual std::string worldUrl() { return {}; }
    // Browser.replaceWorld(nodes): the viewer shows these nodes as the new world.
    virtual void replaceWorld(const std::vector<vrml::NodePtr> &) {}
    // Browser.loadURL(url, parameter): like an Anchor.
    virtual void loadUrl(const std::vector<std::string> & /*url*/, const std::vector<std::string> & /*parameter*/) {}
    // Browser.setDescription(text): status line text.
    virtual void setDescription(const std::string &) {}
};

} // namespace vistaro::runtime
