#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// AudioClip, MovieTexture and Sound in the event model (ISO/IEC 14772-1 §4.6.9): the clips'
// clocks and the outputs they send. Playing the media is the viewer's (it reads info()).
#include "runtime/RuntimeTypes.h"
#include "runtime/detail/EventCascade.h"
#include "runtime/detail/MediaClock.h"
#include "runtime/detail/PickScene.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vistaro::runtime {

struct MediaState {
    vrml::NodePtr node;
    NodeRec *rec = nullptr;
    MediaClock clock;
    double duration = -1;
};


class MediaClips {
public:
    explicit MediaClips(EventCascade &events) : events_(events) {}
    ~MediaClips();

    void add(const vrml::NodePtr &clipOrSound);
    void forget(const NodeSet &gone);
    bool empty() const { return media_.empty(); }
    // False when a media event is ignored (§4.6.9 rules while active).
    bool accepts(vrml::Node &node, vrml::FieldIndex field, const vrml::FieldValue &value);
    void tick();
    double nextChange() const;
    std::vector<MediaInfo> info(const std::function<const std::string &(const vrml::Node &)> &baseOf) const;
    // The player learnt the media's length: duration_changed, in a cascade of its own.
    // False when the clip is not known or its duration did not change.
    bool setDuration(const vrml::Node &clip, double seconds);
    std::vector<SoundAt> sounds(PickScene &pick) const;

private:
    EventCascade &events_;
    std::vector<std::unique_ptr<MediaState>> media_;
    std::vector<vrml::NodePtr> sounds_;
};

} // namespace vistaro::runtime
