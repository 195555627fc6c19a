/*
 * Keeps a clock for each clip and turns its changes into isActive events. tick() and nextChange()
 * read the node's fields afresh through mediaFields() and hand them to the clock with the
 * duration, which stays -1 until setDuration() reports it. The event cascade finds a clip's state
 * through the media pointer in its record, which add() sets and accepts() and setDuration() use.
 * Sounds have no clock: they are kept apart and only placed in the world through PickScene.
 */
#include "runtime/detail/Media.h"

#include <algorithm>
#include <limits>

namespace vistaro::runtime {

using namespace vistaro::vrml;

namespace {
bool isAudio(const Node &n) { return n.is(NodeKind::AudioClip); }

MediaFields mediaFields(const Node &n, double duration)
{
    if (isAudio(n)) {
        // A pitch of 0 or less plays at rate 1. A movie's speed is passed on as it is, since 0 and
        // negative speeds have a meaning there.
        const float pitch = n.sfFloat(AudioClip::pitch);
        return {.loop = n.sfBool(AudioClip::loop), .rate = pitch > 0 ? pitch : 1.0, // pitch must be > 0
                .startTime = n.sfTime(AudioClip::startTime), .stopTime = n.sfTime(AudioClip::stopTime),
                .duration = duration};
    }
    return {.loop = n.sfBool(MovieTexture::loop), .rate = n.sfFloat(MovieTexture::speed),
            .startTime = n.sfTime(MovieTexture::startTime), .stopTime = n.sfTime(MovieTexture::stopTime),
            .duration = duration};
}

// These helpers let the code below treat both clip types alike. Whatever is not an AudioClip is
// taken for a MovieTexture, so they must be given one of the two.
FieldIndex startField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::startTime) : FieldIndex(MovieTexture::startTime)); }
FieldIndex stopField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::stopTime) : FieldIndex(MovieTexture::stopTime)); }
FieldIndex rateField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::pitch) : FieldIndex(MovieTexture::speed)); }
FieldIndex activeField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::isActive) : FieldIndex(MovieTexture::isActive)); }
FieldIndex durationField(const Node &n) { return FieldIndex(isAudio(n) ? FieldIndex(AudioClip::duration_changed) : FieldIndex(MovieTexture::duration_changed)); }
} // namespace

MediaClips::~MediaClips() = default;

void MediaClips::add(const NodePtr &n)
{
    if (n->is(NodeKind::Sound)) {
        sounds_.push_back(n);
        return;
    }
    // Held by pointer so that its address stays the same when media_ grows: the node's record
    // points to it.
    auto st = std::make_unique<MediaState>();
    st->node = n;
    st->rec = &events_.rec(*n);
    st->rec->media = st.get();
    media_.push_back(std::move(st));
}

void MediaClips::forget(const NodeSet &gone)
{
    std::erase_if(media_, [&](const auto &m) { return gone.count(m->node.get()) > 0; });
    std::erase_if(sounds_, [&](const NodePtr &s) { return gone.count(s.get()) > 0; });
}

bool MediaClips::accepts(Node &node, FieldIndex field, const FieldValue &value)
{
    // Nodes without a clip state have no media rules to break, so their events pass.
    const MediaState *m = events_.rec(node).media;
    if (!m) return true;
    if (field == startField(node)) return m->clock.acceptsStartTime();
    if (field == rateField(node)) return m->clock.acceptsRate();
    // The value is dereferenced unchecked: an event for the stop field must carry an SFTime.
    if (field == stopField(node))
        return m->clock.acceptsStopTime(mediaFields(node, m->duration), *vrml::getIf<vrml::FieldType::SFTime>(value));
    return true;
}

void MediaClips::tick()
{
    const double now = events_.now();
    for (auto &m : media_) {
        Node &n = *m->node;
        // Empty when the active state did not change, so isActive goes out only on a change.
        const std::optional<bool> active = m->clock.tick(mediaFields(n, m->duration), now);
        if (!active) continue;
        events_.hint(n, *m->rec);
        events_.sendOut(n, activeField(n), *active);
    }
}

double MediaClips::nextChange() const
{
    const double now = events_.now();
    double wake = std::numeric_limits<double>::infinity();
    // Movies ask for every frame while active, sounds only for their end or stop time; the
    // earliest wish wins.
    for (const auto &m : media_)
        wake = std::min(wake, m->clock.nextChange(mediaFields(*m->node, m->duration), now,
                                                  m->node->is(NodeKind::MovieTexture)));
    return wake;
}

std::vector<MediaInfo> MediaClips::info(const std::function<const std::string &(const Node &)> &baseOf) const
{
    std::vector<MediaInfo> out;
    out.reserve(media_.size());
    for (const auto &m : media_) {
        const MediaFields f = mediaFields(*m->node, m->duration);
        // The address of the string baseOf returns is stored, so that string must outlive the
        // returned list.
        out.push_back({m->node, m->clock.active(), m->clock.position(f), f.rate, m->duration,
                       &baseOf(*m->node)});
    }
    return out;
}

bool MediaClips::setDuration(const Node &clip, double seconds)
{
    NodeRec *r = events_.find(clip);
    if (!r || !r->media) return false;
    MediaState &m = *r->media;
    // A repeated report starts no cascade. As the duration begins at -1, reporting -1 first also
    // returns false.
    if (m.duration == seconds) return false;
    // Stored before the cascade runs, so whatever reads the duration during it gets the new one.
    m.duration = seconds;
    events_.begin();
    events_.sendOut(*m.node, durationField(*m.node), vrml::timeValue(seconds > 0 ? seconds : -1.0));
    events_.run();
    return true;
}

std::vector<SoundAt> MediaClips::sounds(PickScene &pick) const
{
    std::vector<SoundAt> out;
    // Without sounds the picking scene need not be brought up to date.
    if (sounds_.empty()) return out;
    // Must come before sensorParent() and pathMatrix(): a rebuild renumbers the paths.
    pick.ensure();
    for (const NodePtr &s : sounds_) {
        const std::optional<int> parent = pick.sensorParent(*s);
        if (!parent) continue; // not on the scene graph (or under an unchosen Switch)
        out.push_back({s, pick.pathMatrix(*parent)});
    }
    return out;
}

} // namespace vistaro::runtime
