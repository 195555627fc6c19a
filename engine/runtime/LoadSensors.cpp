// LoadSensor (ISO/IEC 19775-1 §9.4.3): whether the content of the watched Inlines,
// textures and clips arrived. Inlines are read with the world, so their state is known at
// the start; images and clips come from the viewer (setContentLoaded, setMediaDuration).
#include "Runtime.h"

namespace vistaro::runtime {

using namespace vistaro::vrml;

void Runtime::setContentLoaded(const Node &node, bool ok) { contentLoaded_[&node] = ok; }

int Runtime::contentState(const Node &watched) const
{
    const Node *n = watched.concrete();
    if (!n) return -1;
    if (n->is(NodeKind::Inline)) {
        if (n->inlineScene()) return 1;
        // load FALSE: not asked for yet; otherwise the read failed (or had no URL).
        return n->sfBool(Inline::load) ? -1 : 0;
    }
    if (n->is(NodeKind::PixelTexture)) return 1;
    auto it = contentLoaded_.find(n);
    if (it == contentLoaded_.end()) return 0;
    return it->second ? 1 : -1;
}

void Runtime::tickLoadSensors()
{
    for (LoadWatch &w : loadSensors_) {
        Node &s = *w.sensor;
        if (!s.sfBool(LoadSensor::enabled)) {
            if (w.active) sendOut(s, LoadSensor::isActive, false);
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
            const int st = n ? contentState(*n) : -1;
            loaded += st > 0;
            failed = failed || st < 0;
        }
        const double timeOut = s.sfTime(LoadSensor::timeOut);
        const bool all = loaded == list.size();
        const bool first = !w.active;
        if (first) {
            w.since = now_;
            w.progress = -1;
        }
        const float progress = float(loaded) / float(list.size());
        if (progress != w.progress) {
            w.progress = progress;
            sendOut(s, LoadSensor::progress, progress);
        }
        const bool timedOut = timeOut > 0 && now_ - w.since >= timeOut;
        if (!all && !failed && !timedOut) {
            if (first) sendOut(s, LoadSensor::isActive, true);
            w.active = true;
            continue;
        }
        sendOut(s, LoadSensor::isLoaded, all);
        if (all) sendOut(s, LoadSensor::loadTime, vrml::timeValue(now_));
        // Known on the first look: it never was active (one value per eventOut and time).
        if (!first) sendOut(s, LoadSensor::isActive, false);
        w.active = false;
        w.done = true;
    }
}

} // namespace vistaro::runtime
