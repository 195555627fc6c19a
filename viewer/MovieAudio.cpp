/*
 * Decodes the sound of one media file into interleaved stereo floats at the mixer's rate by
 * running a GStreamer pipeline of its own to the end. decodeMovieAudio builds the chain but leaves
 * a gap behind decodebin, whose pads appear only once the file is being read. Three signal
 * handlers, called on GStreamer's threads, deal with that gap: they keep video decoders out, link
 * the first raw audio pad and note when none came. The calling thread meanwhile pulls samples in a
 * loop and learns of a missing audio track through an atomic flag in Graph.
 */
#include "MovieAudio.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vistaro::viewer {

namespace {
constexpr GstClockTime stallTimeout = 20 * GST_SECOND; // no sample and no end for this long: give up
constexpr GstClockTime leadLimit = 10 * GST_SECOND;    // a late first sample is padded up to this

// Lives on decodeMovieAudio's stack and reaches the handlers as a raw pointer, so it has to
// outlast the streaming threads. The flags are atomic because those threads set them while the
// caller's loop runs.
struct Graph {
    GstElement *pipeline = nullptr;
    GstElement *audio = nullptr; // audioconvert: the audio chain's head
    std::atomic<bool> linked{false};
    std::atomic<bool> noAudio{false};
};

// decodebin's GstAutoplugSelectResult (not in a public header).
enum AutoplugSelect { autoplugTry = 0, autoplugExpose = 1 };

// Video is exposed still encoded: it is dropped, so decoding it would be wasted.
int selectUnlessVideoDecoder(GstElement *, GstPad *, GstCaps *, GstElementFactory *factory, gpointer)
{
    const bool videoDecoder = gst_element_factory_list_is_type(
        factory, GST_ELEMENT_FACTORY_TYPE_DECODER | GST_ELEMENT_FACTORY_TYPE_MEDIA_VIDEO);
    return videoDecoder ? autoplugExpose : autoplugTry;
}

void padAdded(GstElement *, GstPad *pad, gpointer data)
{
    auto *g = static_cast<Graph *>(data);
    GstCaps *caps = gst_pad_get_current_caps(pad);
    // A pad may have no negotiated caps yet; the query then tells what it can carry, and the first
    // structure decides.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    const bool audio = s && g_str_has_prefix(gst_structure_get_name(s), "audio/x-raw");
    if (caps) gst_caps_unref(caps);
    // Only one pad fits the chain's head: a second audio track goes to a fakesink like the video.
    if (audio && !g->linked) {
        GstPad *sink = gst_element_get_static_pad(g->audio, "sink");
        if (gst_pad_link(pad, sink) == GST_PAD_LINK_OK) g->linked = true;
        gst_object_unref(sink);
        return;
    }
    // Every other stream to a fakesink of its own: an unlinked one could stop the demuxer.
    GstElement *fake = gst_element_factory_make("fakesink", nullptr);
    if (!fake) return;
    // Without async the sink does not hold up the pipeline's state change while waiting for a
    // first buffer; without sync it drops data as fast as it comes.
    g_object_set(fake, "sync", FALSE, "async", FALSE, nullptr);
    gst_bin_add(GST_BIN(g->pipeline), fake);
    // An element added to a running pipeline does not follow its state by itself, and would refuse
    // data.
    gst_element_sync_state_with_parent(fake);
    GstPad *sink = gst_element_get_static_pad(fake, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
}

void noMorePads(GstElement *, gpointer data)
{
    auto *g = static_cast<Graph *>(data);
    if (!g->linked) g->noAudio = true;
}

std::string messageText(GstMessage *m)
{
    GError *err = nullptr;
    gst_message_parse_error(m, &err, nullptr);
    std::string text = err && err->message ? err->message : "decoding failed";
    if (err) g_error_free(err);
    return text;
}
} // namespace

// A cancelled run also returns true, with the samples decoded so far, so the caller has to check
// its own flag.
bool decodeMovieAudio(const std::string &path, Pcm &pcm, std::string &why, const std::atomic<bool> *cancel)
{
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
    pcm.clear();

    GstElement *src = gst_element_factory_make("filesrc", nullptr);
    GstElement *decode = gst_element_factory_make("decodebin", nullptr);
    GstElement *convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resample = gst_element_factory_make("audioresample", nullptr);
    GstElement *sink = gst_element_factory_make("appsink", nullptr);
    Graph g;
    g.pipeline = gst_pipeline_new(nullptr);
    // Nothing is in a bin yet, so each element is released singly; after gst_bin_add_many the
    // pipeline owns them and one unref frees all.
    if (!src || !decode || !convert || !resample || !sink || !g.pipeline) {
        for (GstElement *e : {src, decode, convert, resample, sink, g.pipeline})
            if (e) gst_object_unref(e);
        why = "GStreamer's base plugins are missing";
        return false;
    }
    g.audio = convert;
    g_object_set(src, "location", path.c_str(), nullptr);
    GstCaps *caps = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "F32LE", "layout", G_TYPE_STRING,
                                        "interleaved", "rate", G_TYPE_INT, AudioMixer::rate, "channels", G_TYPE_INT, 2,
                                        nullptr);
    // These caps make the converter and resampler deliver the mixer's format; with sync off,
    // samples come at decoding speed, not playing speed.
    g_object_set(sink, "caps", caps, "sync", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(g.pipeline), src, decode, convert, resample, sink, nullptr);
    gst_element_link(src, decode);
    gst_element_link_many(convert, resample, sink, nullptr);
    g_signal_connect(decode, "autoplug-select", G_CALLBACK(selectUnlessVideoDecoder), nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(padAdded), &g);
    g_signal_connect(decode, "no-more-pads", G_CALLBACK(noMorePads), &g);

    bool ok = true;
    bool first = true;
    GstBus *bus = gst_element_get_bus(g.pipeline);
    if (gst_element_set_state(g.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        ok = false;
        why = "cannot start decoding";
    }
    GstClockTime idle = 0;
    // Each pull waits at most a tenth of a second, so cancelling and errors are noticed quickly;
    // 200 empty pulls in a row make the 20 second stall.
    const GstClockTime step = GST_SECOND / 10;
    while (ok && !(cancel && *cancel)) {
        if (GstMessage *m = gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
            const bool error = GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR;
            if (error) why = messageText(m);
            gst_message_unref(m);
            if (error) {
                ok = false;
                break;
            }
        }
        // With nothing linked the appsink gets neither samples nor an end of stream, and the loop
        // would run into the stall timeout.
        if (g.noAudio) break;
        GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), step);
        if (!sample) {
            if (gst_app_sink_is_eos(GST_APP_SINK(sink))) break;
            idle += step;
            if (idle >= stallTimeout) {
                ok = false;
                why = "decoding stalled";
            }
            continue;
        }
        idle = 0;
        GstBuffer *buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            if (first) {
                // Sound that starts after the movie does keeps its place.
                first = false;
                const GstSegment *seg = gst_sample_get_segment(sample);
                const GstClockTime pts = GST_BUFFER_PTS(buffer);
                if (seg && GST_CLOCK_TIME_IS_VALID(pts)) {
                    const guint64 at = gst_segment_to_stream_time(seg, GST_FORMAT_TIME, pts);
                    // A first sample at 1.5 s puts 1.5 times the rate in silent frames ahead of
                    // it, doubled for two channels.
                    if (GST_CLOCK_TIME_IS_VALID(at) && at < leadLimit)
                        pcm.assign(std::size_t(gst_util_uint64_scale(at, AudioMixer::rate, GST_SECOND)) * 2, 0.f);
                }
            }
            const std::size_t n = map.size / sizeof(float);
            const std::size_t was = pcm.size();
            pcm.resize(was + n);
            std::memcpy(pcm.data() + was, map.data, n * sizeof(float));
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }
    // Going to NULL stops the streaming threads, which must happen before the pipeline is released
    // and Graph goes out of scope.
    gst_element_set_state(g.pipeline, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(g.pipeline);
    if (!ok) pcm.clear();
    // Keeps the length a whole number of left and right pairs.
    if (pcm.size() % 2) pcm.pop_back();
    return ok;
}

} // namespace vistaro::viewer
