/*
 * Reads Inline content on background threads and hands it over when take() is called. A request
 * goes from start() into the queue, pump() gives it a thread while fewer than kThreads run, and
 * the thread leaves its outcome in a shared ReadResult that take() polls. The maps, queue and
 * counter have no lock, so the methods belong on one thread; the workers share just the result and
 * the cancel flag.
 */
#include "runtime/detail/InlineReads.h"

#include "runtime/detail/ReadResult.h"
#include "vrml/Reader.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vistaro::runtime {

using namespace vistaro::vrml;

// The threads hold their own reference to the flag, so it outlives this object.
InlineReads::~InlineReads() { *cancel_ = true; }

void InlineReads::launch(Read &r)
{
    // A non-null result is what marks the read as started; start(), drop() and take() go by it.
    r.result = std::make_shared<ReadResult>();
    ++running_;
    std::shared_ptr<Fetcher> fetcher = fetcherFor_ ? fetcherFor_(cancel_) : nullptr;
    // Detached like the world's other run-time reads: a slow server must not hold up the
    // world, nor its end.
    std::thread([urls = r.urls, fetcher = std::move(fetcher), cancel = cancel_, out = r.result] {
        // Nothing here may touch the InlineReads object, which can be gone before the thread ends;
        // all it needs was captured by value.
        std::shared_ptr<Scene> scene;
        std::string error;
        for (const std::string &url : urls) {
            ReadOptions options;
            options.fetcher = fetcher.get();
            options.cancel = cancel.get();
            auto read = readFile(url, options);
            if (read->ok) {
                scene = std::move(read);
                break;
            }
            const std::string why = firstError(*read);
            // Failures are joined in the order tried, as in "first reason; second reason", and
            // reported only if no URL works.
            error += (error.empty() ? "" : "; ") + (why.empty() ? std::string("nothing could be read") : why);
            if (*cancel) break;
        }
        out->finish(std::move(scene), std::move(error));
    }).detach();
}

void InlineReads::pump()
{
    while (running_ < kThreads && !queued_.empty()) {
        auto it = reads_.find(queued_.front());
        queued_.pop_front();
        if (it != reads_.end() && !it->second.result) launch(it->second);
    }
}

void InlineReads::start(const NodePtr &inl, std::vector<std::string> urls)
{
    auto [it, fresh] = reads_.try_emplace(inl.get());
    Read &r = it->second;
    if (fresh || !r.result) { // new, or still waiting for a thread: these URLs instead
        if (fresh) queued_.push_back(inl.get());
        r.node = inl;
        r.urls = std::move(urls);
        pump();
        return;
    }
    // Only the newest request is kept: if B and then C are asked for while A is read, A's result
    // is dropped and C is read next.
    r.next = std::move(urls);
    r.superseded = true;
}

bool InlineReads::emptying(const Node &inl) const
{
    return std::ranges::any_of(emptied_, [&](const NodePtr &e) { return e.get() == &inl; });
}

bool InlineReads::reading(const Node &inl) const
{
    auto it = reads_.find(&inl);
    if (it == reads_.end()) return false;
    const Read &r = it->second;
    // False for a read that was dropped while running: superseded, with nothing to follow it.
    return !r.result || !r.superseded || !r.next.empty();
}

void InlineReads::drop(const Node &inl)
{
    auto it = reads_.find(&inl);
    if (it == reads_.end()) return;
    if (!it->second.result) { // never started
        std::erase(queued_, &inl);
        reads_.erase(it);
        return;
    }
    it->second.next.clear();
    it->second.superseded = true; // its thread runs to its end; the result is not taken
}

void InlineReads::empty(const NodePtr &inl)
{
    drop(*inl);
    if (!emptying(*inl)) emptied_.push_back(inl);
}

void InlineReads::forget(const NodeSet &gone)
{
    // Collected first, because drop() may erase from reads_ and would invalidate the loop's
    // iterator.
    std::vector<const Node *> leaving;
    for (const auto &[node, r] : reads_)
        if (gone.count(node)) leaving.push_back(node);
    for (const Node *n : leaving) drop(*n);
    std::erase_if(emptied_, [&](const NodePtr &n) { return gone.count(n.get()) > 0; });
}

double InlineReads::nextLook(double now) const
{
    if (!emptied_.empty()) return now;
    return reads_.empty() ? std::numeric_limits<double>::infinity() : now + 0.05;
}

std::vector<InlineReads::Done> InlineReads::take()
{
    // Emptied first: a read asked for after it, in the same frame, comes later.
    std::vector<Done> out;
    for (NodePtr &n : std::exchange(emptied_, {})) out.push_back({std::move(n), {}, nullptr, {}});
    for (auto it = reads_.begin(); it != reads_.end();) {
        Read &r = it->second;
        if (!r.result) {
            ++it;
            continue;
        }
        {
            std::lock_guard g(r.result->m);
            if (!r.result->done) {
                ++it;
                continue;
            }
        }
        // The slot is freed whether the result is used, dropped or replaced; a missed decrement
        // would shrink the pool for good.
        --running_;
        if (r.superseded && !r.next.empty()) {
            r.superseded = false;
            r.urls = std::exchange(r.next, {});
            r.result.reset();
            // The newer request goes to the back of the queue, and the pump() below can already
            // start it.
            queued_.push_back(it->first);
            ++it;
            continue;
        }
        if (!r.superseded) out.push_back({r.node, std::move(r.urls), std::move(r.result->scene), std::move(r.result->error)});
        it = reads_.erase(it);
    }
    pump();
    return out;
}

void InlineReads::wait(double seconds)
{
    using Clock = std::chrono::steady_clock;
    // One deadline for all reads, so the total wait stays within `seconds` however many there are.
    // Results are left for take().
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (auto &[node, r] : reads_) {
        if (!r.result) continue; // waits for a thread
        std::unique_lock g(r.result->m);
        r.result->cv.wait_until(g, end, [&] { return r.result->done; });
    }
}

} // namespace vistaro::runtime
