#include "Parallel.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace vistaro::vrml::parallel {
namespace {

constexpr unsigned kMaxWorkers = 16;

// CPUs this process may run on (an affinity mask or container limit can be far
// below the machine's count).
unsigned usableCpus()
{
    static const unsigned n = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof(set), &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return n;
}

class Pool {
public:
    Pool()
    {
        const unsigned n = std::min(usableCpus(), kMaxWorkers) - 1;
        for (unsigned i = 0; i < n; ++i) threads_.emplace_back([this] { loop(); });
    }
    ~Pool()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto &t : threads_) t.join();
    }

    void run(unsigned workers, void (*call)(void *, unsigned), void *context)
    {
        std::unique_lock job(jobMutex_, std::try_to_lock);
        if (!job.owns_lock() || threads_.empty()) {
            for (unsigned w = 0; w < workers; ++w) call(context, w);
            return;
        }
        Job j{call, context, workers};
        {
            std::lock_guard lock(mutex_);
            job_ = &j;
            ++generation_;
        }
        // As many threads as there is work for beside this one.
        if (workers - 1 >= threads_.size()) wake_.notify_all();
        else
            for (unsigned i = 1; i < workers; ++i) wake_.notify_one();
        work(j);
        // Done once every part is: threads the system has not yet woken (a busy machine)
        // find no job when they do, and only those working on it are waited for.
        std::unique_lock lock(mutex_);
        job_ = nullptr;
        done_.wait(lock, [&] { return j.inside == 0; });
    }

private:
    struct Job {
        void (*call)(void *, unsigned);
        void *context;
        unsigned workers;
        std::atomic<unsigned> next = 0;
        unsigned inside = 0; // pool threads working on it (under mutex_)
    };
    static void work(Job &j)
    {
        for (unsigned w; (w = j.next.fetch_add(1)) < j.workers;) j.call(j.context, w);
    }
    void loop()
    {
        std::uint64_t seen = 0;
        for (;;) {
            Job *j = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || (job_ && generation_ != seen); });
                if (stop_) return;
                seen = generation_;
                j = job_;
                ++j->inside;
            }
            work(*j);
            std::lock_guard lock(mutex_);
            if (--j->inside == 0) done_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex jobMutex_, mutex_;
    std::condition_variable wake_, done_;
    Job *job_ = nullptr;
    std::uint64_t generation_ = 0;
    bool stop_ = false;
};

} // namespace

unsigned workerCount(std::size_t items, std::size_t minPerWorker)
{
    const unsigned hw = usableCpus();
    const std::size_t byWork = items / std::max<std::size_t>(minPerWorker, 1);
    return unsigned(std::clamp<std::size_t>(byWork, 1, std::min(hw, kMaxWorkers)));
}

void prefault(void *data, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
    static const std::uintptr_t page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    if (bytes < (std::size_t(1) << 22)) return;
    const std::uintptr_t begin = (std::uintptr_t(data) + page - 1) & ~(page - 1);
    const std::uintptr_t end = (std::uintptr_t(data) + bytes) & ~(page - 1);
    if (end <= begin) return;
    // Where the kernel gives huge pages only when asked (transparent_hugepage "madvise"),
    // asking takes a fault per 2 MB instead of per page: most of a fresh array's cost.
    // The workers' ranges are cut at huge page bounds, so that no two fault in one.
    constexpr std::uintptr_t huge = std::uintptr_t(1) << 21;
    const std::uintptr_t hugeBegin = (begin + huge - 1) & ~(huge - 1), hugeEnd = end & ~(huge - 1);
    const bool useHuge = hugeEnd > hugeBegin && madvise(reinterpret_cast<void *>(hugeBegin), hugeEnd - hugeBegin, MADV_HUGEPAGE) == 0;
    const std::uintptr_t unit = useHuge ? huge : page;
    const unsigned workers = workerCount((end - begin) / unit, useHuge ? 1 : 256);
    auto cut = [&](unsigned w) {
        if (w == 0) return begin;
        if (w == workers) return end;
        const std::uintptr_t at = begin + (end - begin) / workers * w;
        return std::min(end, (at + unit - 1) & ~(unit - 1));
    };
    runWorkers(workers, [&](unsigned w) {
        const std::uintptr_t a = cut(w), b = cut(w + 1);
        if (b > a) madvise(reinterpret_cast<void *>(a), b - a, MADV_POPULATE_WRITE); // a hint: failure is harmless
    });
#else
    (void)data;
    (void)bytes;
#endif
}

void runOnPool(unsigned workers, void (*call)(void *, unsigned), void *context)
{
    static Pool pool;
    pool.run(workers, call, context);
}

} // namespace vistaro::vrml::parallel
