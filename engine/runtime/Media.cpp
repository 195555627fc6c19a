// AudioClip, MovieTexture and Sound in the event model: the clips' clocks and the
// outputs they send. Playing the media is the viewer's (it reads media() each frame).
#include "MediaState.h"

#include <algorithm>
#include <limits>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
bool isAudio(const Node &n) { return n.is(NodeKind::AudioClip); }

// Puts either clip kind into one set of values, so the clock code needn't know which node it
// serves. The caller passes the duration because it is kept in MediaState.
MediaFields mediaFields(const Node &n, double duration)
{
    if (isAudio(n)) {
        const float pitch = n.sfFloat(AudioClip::pitch);
        // A pitch of 2 gives rate 2, while 0 or -1 gives rate 1. A MovieTexture's speed below is
        // passed on as it stands, so its rate may be zero or negative.
        return {.loop = n.sfBool(AudioClip::loop), .rate = pitch > 0 ? pitch : 1.0, // pitch must be > 0
                .startTime = n.sfTime(AudioClip::startTime), .stopTime = n.sfTime(AudioClip::stopTime),
                .duration = duration};
    }
    return {.loop = n.sfBool(MovieTexture::loop), .rate = n.sfFloat(MovieTexture::speed),
            .startTime = n.sfTime(MovieTexture::startTime), .stopTime = n.sfTime(MovieTexture::stopTime),
            .duration = duration};
}

// These selectors treat whatever is not an AudioClip as a MovieTexture, so they must be given no
// other kind of node.
FieldIndex startField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::startTime) : FieldIndex(MovieTexture::startTime)); }
FieldIndex stopField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::stopTime) : FieldIndex(MovieTexture::stopTime)); }
FieldIndex rateField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::pitch) : FieldIndex(MovieTexture::speed)); }
FieldIndex activeField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::isActive) : FieldIndex(MovieTexture::isActive)); }
FieldIndex durationField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::duration_changed) : FieldIndex(MovieTexture::duration_changed)); }
} // namespace

void Runtime::indexMedia(const NodePtr &n)
{
    if (n->is(NodeKind::Sound)) {
        sounds_.push_back(n);
        return;
    }
    auto st = std::make_unique<MediaState>();
    st->node = n;
    // media_ owns the state and the record only points at it. Holding it by unique_ptr keeps that
    // address fixed when the vector grows.
    st->rec = &rec(*n);
    st->rec->media = st.get();
    media_.push_back(std::move(st));
}

// Asks the clip's clock whether an event may change its start, rate or stop. A node without a
// clock, and a field other than these three, is accepted. For the stop field the value must hold
// an SFTime, as it is dereferenced unchecked.
bool Runtime::mediaAccepts(Node &node, FieldIndex field, const FieldValue &value)
{
    const MediaState *m = rec(node).media;
    if (!m) return true;
    if (field == startField(node)) return m->clock.acceptsStartTime();
    if (field == rateField(node)) return m->clock.acceptsRate();
    if (field == stopField(node))
        return m->clock.acceptsStopTime(mediaFields(node, m->duration), *vrml::getIf<vrml::FieldType::SFTime>(value));
    return true;
}

void Runtime::tickMedia()
{
    // isActive goes out only for a clip whose clock returns a value from this tick. No cascade is
    // opened here, unlike in setMediaDuration.
    for (auto &m : media_) {
        Node &n = *m->node;
        const std::optional<bool> active = m->clock.tick(mediaFields(n, m->duration), now_);
        if (!active) continue;
        lastRecNode_ = &n;
        lastRec_ = m->rec;
        sendOut(n, activeField(n), *active);
    }
}

double Runtime::nextMediaWake() const
{
    // Infinity is the result when no clip has a change ahead, so it can be combined with other
    // wake times by min.
    double wake = std::numeric_limits<double>::infinity();
    for (const auto &m : media_)
        wake = std::min(wake, m->clock.nextChange(mediaFields(*m->node, m->duration), now_,
                                                  m->node->is(NodeKind::MovieTexture)));
    return wake;
}

std::vector<Runtime::MediaInfo> Runtime::media() const
{
    std::vector<MediaInfo> out;
    out.reserve(media_.size());
    for (const auto &m : media_) {
        const MediaFields f = mediaFields(*m->node, m->duration);
        out.push_back({m->node, m->clock.active(), m->clock.position(f), f.rate, m->duration,
                       &baseOf(*m->node)});
    }
    return out;
}

void Runtime::setMediaDuration(const Node &clip, double seconds)
{
    auto it = recs_.find(&clip);
    if (it == recs_.end() || !it->second.media) return;
    MediaState &m = *it->second.media;
    // Reporting the same length again sends nothing, so a viewer may repeat the call.
    if (m.duration == seconds) return;
    m.duration = seconds;
    contentLoaded_[&clip] = seconds > 0;
    beginCascade();
    // A length of 12.5 is sent as 12.5; 0 or less is sent as -1 and has just been recorded as
    // content that did not load.
    sendOut(*m.node, durationField(*m.node), vrml::timeValue(seconds > 0 ? seconds : -1.0));
    runCascade();
}

std::vector<Runtime::SoundAt> Runtime::sounds()
{
    std::vector<SoundAt> out;
    if (sounds_.empty()) return out;
    // The paths looked up below belong to the pick scene, so it must be current first. A world
    // without Sounds returns before this work.
    ensurePickScene();
    for (const NodePtr &s : sounds_) {
        auto it = sensorParentPath_.find(s.get());
        if (it == sensorParentPath_.end()) continue; // not on the scene graph (or under an unchosen Switch)
        out.push_back({s, pathMatrix(it->second)});
    }
    return out;
}

} // namespace vistaro::runtime
