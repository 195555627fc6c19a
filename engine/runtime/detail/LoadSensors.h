#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// LoadSensor (ISO/IEC 19775-1 §9.4.3): whether the content of the watched Inlines,
// textures and clips arrived. Inlines read with the world are known at the start, those
// read later (InlineReads) as their content arrives; images and clips come from the viewer
// (setContentLoaded, setMediaDuration).
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/InlineReads.h"

#include <unordered_map>
#include <vector>

namespace vistaro::runtime {

class LoadSensors {
public:
    LoadSensors(EventCascade &events, const InlineReads &reads) : events_(events), reads_(reads) {}
    void add(const vrml::NodePtr &sensor);
    void forget(const NodeSet &gone);
    // A watched node began to read new content: the sensors watching it start over.
    void contentRequested(const vrml::Node &node);
    bool empty() const { return watches_.empty(); }
    void setContentLoaded(const vrml::Node &node, bool ok);
    void tick();
    // When an active sensor times out, or the next look for content reported meanwhile.
    double nextChange() const;

private:
    struct LoadWatch {
        vrml::NodePtr sensor;
        double since = 0; // when it became active
        bool active = false, done = false;
        float progress = -1;
    };
    // A watched node: 1 loaded, -1 failed, 0 not yet.
    int contentState(const vrml::Node &node) const;

    EventCascade &events_;
    const InlineReads &reads_;
    std::vector<LoadWatch> watches_;
    std::unordered_map<const vrml::Node *, bool> contentLoaded_;
};

} // namespace vistaro::runtime
