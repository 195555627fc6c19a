#pragma once
#ifndef VISTARO_RUNTIME_PRIVATE
#error "runtime/detail/ is private to vistaro_runtime: use its public headers"
#endif
// Inline content asked for while the world runs (X3D load set TRUE, a new url): each read
// runs on a thread of its own, as the world's load would read the file, and is handed to
// the runtime on a later frame. One read per Inline at a time, a newer request waiting for
// it and replacing its result; a few threads for all of them, the rest queued (one event
// can set load TRUE on thousands of Inlines).
#include "runtime/RuntimeTypes.h"
#include "runtime/detail/EventCascade.h"
#include "vrml/Scene.h"

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace vistaro::runtime {

struct ReadResult;

class InlineReads {
public:
    explicit InlineReads(ContentFetcherFactory fetcherFor) : fetcherFor_(std::move(fetcherFor)) {}
    ~InlineReads(); // cancels the reads under way; their threads end on their own
    InlineReads(const InlineReads &) = delete;
    InlineReads &operator=(const InlineReads &) = delete;

    // urls: resolved and allowed for the Inline's file, tried in order.
    void start(const vrml::NodePtr &inl, std::vector<std::string> urls);
    // The Inline no longer wants what is being read for it (load FALSE).
    void drop(const vrml::Node &inl);
    // The Inline is to show nothing (no URL it may read, or one load FALSE does not read):
    // handed out by the next take(), as a failed read that says nothing.
    void empty(const vrml::NodePtr &inl);
    // Inlines that left the world with the content they were in: nothing is handed out for them.
    void forget(const NodeSet &gone);
    // A read is under way whose result the Inline will take, or it is to be emptied.
    bool wanted(const vrml::Node &inl) const { return emptying(inl) || reading(inl); }
    bool emptying(const vrml::Node &inl) const;
    bool reading(const vrml::Node &inl) const;
    bool pending() const { return !reads_.empty() || !emptied_.empty(); }
    // When take() may next have something: reads finish on their own threads, so they are
    // looked for a few times a second.
    double nextLook(double now) const;

    struct Done {
        vrml::NodePtr node;
        std::vector<std::string> urls;      // those tried
        std::shared_ptr<vrml::Scene> scene; // nullptr: every URL failed
        std::string error;                  // why
    };
    std::vector<Done> take();
    // Offline runs: waits (at most `seconds`) for the reads under way.
    void wait(double seconds);

private:
    struct Read {
        vrml::NodePtr node;
        std::shared_ptr<ReadResult> result; // nullptr: queued for a thread
        std::vector<std::string> urls;
        std::vector<std::string> next; // asked for while this one ran
        bool superseded = false;
    };
    void launch(Read &r);
    void pump(); // starts queued reads while threads are free
    static constexpr int kThreads = 4;

    ContentFetcherFactory fetcherFor_;
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::unordered_map<const vrml::Node *, Read> reads_;
    std::deque<const vrml::Node *> queued_;
    std::vector<vrml::NodePtr> emptied_;
    int running_ = 0;
};

} // namespace vistaro::runtime
