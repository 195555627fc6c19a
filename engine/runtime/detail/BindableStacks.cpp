/*
 * Keeps one stack of nodes per bindable kind, with the bound node at the back. Binding and
 * unbinding both go through setBind, which edits the stack, sends the isBound and bindTime events
 * and then reports a changed top. bindFirst only queues set_bind events for the nodes that
 * noteFirst collected, so noteFirst has to run before it.
 */
#include "runtime/detail/BindableStacks.h"

#include <algorithm>

namespace vistaro::runtime {

using namespace vistaro::vrml;

void BindableStacks::noteFirst(const Scene &scene)
{
    for (NodeKind k : {NodeKind::Viewpoint, NodeKind::NavigationInfo, NodeKind::Background, NodeKind::Fog}) {
        auto list = scene.bindables(k);
        if (!list.empty()) first_.push_back(list.front());
    }
}

void BindableStacks::bindFirst()
{
    for (const NodePtr &first : first_) events_.queue(first, FieldIndex(first->type().find("set_bind")), true);
}

NodePtr BindableStacks::bound(NodeKind kind) const
{
    auto it = stacks_.find(kind);
    return it == stacks_.end() || it->second.empty() ? nullptr : it->second.back();
}

void BindableStacks::forget(const NodeSet &gone)
{
    std::vector<NodePtr> leaving;
    for (const auto &[kind, stack] : stacks_)
        for (const NodePtr &n : stack)
            if (gone.count(n.get())) leaving.push_back(n);
    // Works from a copy because setBind edits the stacks. Bottom to top order matters: with A, B,
    // C stacked and B and C gone, B leaves silently, then C unbinds and A is bound, so B is never
    // bound in passing.
    for (const NodePtr &n : leaving) setBind(n, false);
    std::erase_if(first_, [&](const NodePtr &n) { return gone.count(n.get()) > 0; });
}

void BindableStacks::setBind(const NodePtr &node, bool on)
{
    const NodeKind kind = vrml::bindableStack(node->kind());
    auto &stack = stacks_[kind];
    // These indexes are also used on the other nodes of the stack, so nodes sharing a stack must
    // share this field layout.
    const int isBound = node->type().find("isBound");
    const int bindTime = node->type().find("bindTime");
    const double now = events_.now();
    NodePtr oldTop = stack.empty() ? nullptr : stack.back();
    if (on) {
        if (oldTop == node) return;
        // A node already deeper in the stack moves to the top, so it is never listed twice.
        stack.erase(std::remove(stack.begin(), stack.end(), node), stack.end());
        if (oldTop) events_.sendOut(*oldTop, FieldIndex(isBound), false);
        stack.push_back(node);
        events_.sendOut(*node, FieldIndex(isBound), true);
        if (bindTime >= 0) events_.sendOut(*node, FieldIndex(bindTime), vrml::timeValue(now));
    } else {
        // Removing a node that isn't on top leaves the bound node as it was, so no event is sent.
        if (oldTop != node) {
            stack.erase(std::remove(stack.begin(), stack.end(), node), stack.end());
            return;
        }
        stack.pop_back();
        events_.sendOut(*node, FieldIndex(isBound), false);
        if (!stack.empty()) {
            events_.sendOut(*stack.back(), FieldIndex(isBound), true);
            if (bindTime >= 0) events_.sendOut(*stack.back(), FieldIndex(bindTime), vrml::timeValue(now));
        }
    }
    // The callback gets null when the stack has emptied.
    if (changed_ && bound(kind) != oldTop) changed_(kind, bound(kind));
}

} // namespace vistaro::runtime
