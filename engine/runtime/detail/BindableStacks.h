#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// The bindable stacks (ISO/IEC 14772-1 §4.6.10): one per kind (Viewpoint, NavigationInfo,
// Background, Fog), moved by set_bind events; the top is the bound node.
#include "runtime/detail/EventCascade.h"

#include <functional>
#include <unordered_map>
#include <vector>

namespace vistaro::runtime {

class BindableStacks {
public:
    using Changed = std::function<void(vrml::NodeKind, const vrml::NodePtr &)>;
    // changed: told when a stack's top changes; read at each change, so it may be set later.
    BindableStacks(EventCascade &events, const Changed &changed) : events_(events), changed_(changed) {}

    // The first bindable of each kind in the scene, bound by bindFirst().
    void noteFirst(const vrml::Scene &scene);
    void bindFirst();
    vrml::NodePtr bound(vrml::NodeKind kind) const;
    // set_bind TRUE or FALSE for node.
    void setBind(const vrml::NodePtr &node, bool on);
    // Each gone node leaves its stack as if it received set_bind FALSE (§4.6.10).
    void forget(const NodeSet &gone);

private:
    EventCascade &events_;
    const Changed &changed_;
    std::unordered_map<vrml::NodeKind, std::vector<vrml::NodePtr>> stacks_;
    std::vector<vrml::NodePtr> first_;
};

} // namespace vistaro::runtime
