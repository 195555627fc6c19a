/*
 * Carries events between nodes: sendOut() turns one output into queued events along the ROUTEs and
 * up the IS links, and run() hands the queue to the receiver, whose handling may send more. A
 * node's links and firing marks sit in one record, and the record used last is cached to spare a
 * lookup. begin() has to open a new timestamp, since a mark equal to the current cascade number
 * stops a second event from the same field.
 */
#include "runtime/detail/EventCascade.h"

#include <algorithm>

namespace vistaro::runtime {

using namespace vistaro::vrml;

NodeRec &EventCascade::rec(const Node &n)
{
    if (&n == lastRecNode_) return *lastRec_;
    // An unordered_map keeps its elements in place as it grows, so references given out here, and
    // the toRec pointers in the routes, hold until the record is erased.
    NodeRec &r = recs_[&n];
    if (r.fired.size() != n.fieldCount()) r.fired.assign(n.fieldCount(), 0);
    lastRecNode_ = &n;
    lastRec_ = &r;
    return r;
}

NodeRec *EventCascade::find(const Node &n)
{
    auto it = recs_.find(&n);
    return it == recs_.end() ? nullptr : &it->second;
}

bool EventCascade::addRoute(const Route &r)
{
    if (!r.from || !r.to || r.fromField >= r.from->fieldCount() || r.toField >= r.to->fieldCount()) return false;
    const FieldInfo &out = r.from->type().field(r.fromField);
    const FieldInfo &in = r.to->type().field(r.toField);
    if (out.type != in.type) return false;
    if (out.access != Access::EventOut && out.access != Access::ExposedField) return false;
    if (in.access != Access::EventIn && in.access != Access::ExposedField) return false;
    auto &list = rec(*r.from).routes;
    for (const NodeRec::RouteTarget &t : list)
        if (t.fromField == r.fromField && t.to == r.to && t.toField == r.toField) return true; // already there
    list.push_back({r.fromField, r.to, &rec(*r.to), r.toField});
    receiver_.reached(r.to);
    receiver_.reached(r.from);
    return true;
}

bool EventCascade::deleteRoute(const Route &r)
{
    auto it = recs_.find(r.from.get());
    if (it == recs_.end()) return false;
    auto &list = it->second.routes;
    auto e = std::remove_if(list.begin(), list.end(), [&](const NodeRec::RouteTarget &t) {
        return t.fromField == r.fromField && t.to == r.to && t.toField == r.toField;
    });
    bool removed = e != list.end();
    list.erase(e, list.end());
    return removed;
}

void EventCascade::forget(const NodeSet &gone)
{
    if (gone.empty()) return;
    const auto isGone = [&](const Node *n) { return gone.count(n) > 0; };
    for (auto it = recs_.begin(); it != recs_.end();) {
        if (isGone(it->first)) {
            it = recs_.erase(it);
            continue;
        }
        // A RouteTarget points at its target's record, so it has to go along with that record or
        // the pointer would dangle.
        std::erase_if(it->second.routes, [&](const NodeRec::RouteTarget &t) { return isGone(t.to.get()); });
        ++it;
    }
    std::erase_if(pending_, [&](const Pending &p) { return isGone(p.node.get()); });
    lastRecNode_ = nullptr;
    lastRec_ = nullptr;
}

void EventCascade::queue(const NodePtr &node, FieldIndex field, FieldValue value, NodeRec *r)
{
    pending_.push_back({node, r ? r : &rec(*node), field, std::move(value)});
}

void EventCascade::sendOut(Node &node, FieldIndex field, const FieldValue &value)
{
    NodeRec &r = rec(node);
    // Loop breaking: with A routed to B and B back to A, A's field comes up a second time in the
    // same cascade and ends here.
    if (r.fired[field] == cascade_) return;
    r.fired[field] = cascade_;
    ++eventCount_;
    // Keep the last value sent, so scripts and the renderer can read it.
    if (node.type().field(field).access == Access::EventOut) node.set(field, value);
    if (observer_) observer_(node, field, value, now_);
    for (const NodeRec::RouteTarget &t : r.routes)
        if (t.fromField == field) queue(t.to, t.toField, value, t.toRec);
    for (const NodeRec::IsLink &l : r.isOut)
        if (l.innerField == field) {
            // The sendOut() below stores the value of an eventOut but not of an exposedField, so
            // that one is set here.
            if (l.instance->type().field(l.interfaceField).access == Access::ExposedField)
                l.instance->set(l.interfaceField, value);
            sendOut(*l.instance, l.interfaceField, value);
        }
}

void EventCascade::setAndEmit(Node &node, FieldIndex field, const FieldValue &value)
{
    // The value is stored even when sendOut() then drops the event as already fired.
    node.set(field, value);
    sendOut(node, field, value);
}

void EventCascade::run()
{
    if (depth_ > 0) return; // the outer loop picks the new events up
    ++depth_;
    std::size_t guard = 0;
    do {
        for (std::size_t i = 0; i < pending_.size(); ++i) {
            // Moved out first: a delivery may queue more events, and a growing pending_ would
            // leave a reference into it dangling.
            Pending p = std::move(pending_[i]);
            lastRecNode_ = p.node.get();
            lastRec_ = p.rec;
            receiver_.deliver(p.node, p.field, p.value);
            if (++guard > 50'000'000) break; // runaway fan-out; the next frame goes on
        }
        // Cleared before roundDone(), so that what is queued there forms the next round.
        pending_.clear();
        receiver_.roundDone();
    } while (!pending_.empty() && guard <= 50'000'000);
    pending_.clear();
    --depth_;
}

} // namespace vistaro::runtime
