/*
 * Follows each LoadSensor from its first look at the watch list to one final isLoaded. tick() adds
 * up the contentState() of the watched nodes, sends progress, and ends the watch when all have
 * loaded, one has failed or the time is up; after that the watch rests until contentRequested() or
 * a disable clears done. tick() only queues outputs with sendOut(), so the caller opens and runs
 * the cascade.
 */
#include "runtime/detail/LoadSensors.h"

#include <algorithm>
#include <limits>

namespace vistaro::runtime {

using namespace vistaro::vrml;

void LoadSensors::add(const NodePtr &sensor) { watches_.push_back({sensor}); }

void LoadSensors::setContentLoaded(const Node &node, bool ok) { contentLoaded_[&node] = ok; }

void LoadSensors::forget(const NodeSet &gone)
{
    std::erase_if(watches_, [&](const LoadWatch &w) { return gone.count(w.sensor.get()) > 0; });
    std::erase_if(contentLoaded_, [&](const auto &c) { return gone.count(c.first) > 0; });
}

// The node is compared by address with the concrete node of each list entry, so callers pass the
// concrete node.
void LoadSensors::contentRequested(const Node &node)
{
    for (LoadWatch &w : watches_) {
        if (!w.done) continue; // still watching: the new content counts when it comes
        for (const NodePtr &n : w.sensor->mfNode(LoadSensor::watchList))
            if (n && n->concrete() == &node) {
                // A finished watch is also inactive, so the next tick() counts as a first look:
                // the time-out starts again and progress is sent anew.
                w.done = false;
                break;
            }
    }
}

int LoadSensors::contentState(const Node &watched) const
{
    const Node *n = watched.concrete();
    // With no concrete node there is nothing that could load, so it counts as failed.
    if (!n) return -1;
    if (n->is(NodeKind::Inline)) {
        if (reads_.wanted(*n)) return 0; // what it shows now is on its way out
        if (n->inlineScene()) return 1;
        // load FALSE: not asked for yet; otherwise the read failed (or had no URL).
        return n->sfBool(Inline::load) ? -1 : 0;
    }
    if (n->is(NodeKind::PixelTexture)) return 1;
    auto it = contentLoaded_.find(n);
    // Nothing reported yet means still waiting, not failed.
    if (it == contentLoaded_.end()) return 0;
    return it->second ? 1 : -1;
}

void LoadSensors::tick()
{
    const double now = events_.now();
    for (LoadWatch &w : watches_) {
        Node &s = *w.sensor;
        if (!s.sfBool(LoadSensor::enabled)) {
            if (w.active) events_.sendOut(s, LoadSensor::isActive, false);
            w.active = false;
            w.done = false; // enabled again later: watches afresh
            continue;
        }
        if (w.done) continue;
        const auto &list = s.mfNode(LoadSensor::watchList);
        if (list.empty()) continue;
        std::size_t loaded = 0;
        bool failed = false;
        for (const NodePtr &n : list) {
            // A null entry counts as failed, which ends the watch on this tick.
            const int st = n ? contentState(*n) : -1;
            loaded += st > 0;
            failed = failed || st < 0;
        }
        const double timeOut = s.sfTime(LoadSensor::timeOut);
        const bool all = loaded == list.size();
        const bool first = !w.active;
        if (first) {
            w.since = now;
            // No real progress equals -1, so the first look sends a value even when it is 0.
            w.progress = -1;
        }
        // With 1 of 4 loaded this is 0.25; it is sent again only when the count or the list
        // changes it.
        const float progress = float(loaded) / float(list.size());
        if (progress != w.progress) {
            w.progress = progress;
            events_.sendOut(s, LoadSensor::progress, progress);
        }
        // Cannot hold on a first look, where now - since is 0 and timeOut must be above 0. A
        // timeOut of 0 or less waits without limit.
        const bool timedOut = timeOut > 0 && now - w.since >= timeOut;
        if (!all && !failed && !timedOut) {
            if (first) events_.sendOut(s, LoadSensor::isActive, true);
            w.active = true;
            continue;
        }
        // Content that is complete on the very tick the time runs out still counts as loaded.
        events_.sendOut(s, LoadSensor::isLoaded, all);
        if (all) events_.sendOut(s, LoadSensor::loadTime, vrml::timeValue(now));
        // Known on the first look: it never was active (one value per eventOut and time).
        if (!first) events_.sendOut(s, LoadSensor::isActive, false);
        w.active = false;
        w.done = true;
    }
}

double LoadSensors::nextChange() const
{
    const double now = events_.now();
    double wake = std::numeric_limits<double>::infinity();
    for (const LoadWatch &w : watches_) {
        // Watches that are finished, disabled or not yet looked at ask for no wake-up.
        if (!w.active) continue;
        const double timeOut = w.sensor->sfTime(LoadSensor::timeOut);
        // Content reported between frames is picked up on the next one.
        wake = std::min(wake, timeOut > 0 ? w.since + timeOut : now + 0.25);
    }
    return wake;
}

} // namespace vistaro::runtime
