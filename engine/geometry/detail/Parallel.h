#pragma once
// Splitting big loops over a few threads. Small inputs run on the calling thread,
// so the many small meshes of a world never pay for threads.
#include <algorithm>
#include <cstddef>
#include <thread>

namespace vistaro::geometry::detail {

unsigned workerCount(std::size_t items, std::size_t minPerWorker);

// Runs call(context, worker) for worker in [0, workers) on a shared pool of threads
// (the caller works too) and returns when all are done. When the pool is busy with
// another caller's job the workers run one after another on the calling thread.
void runOnPool(unsigned workers, void (*call)(void *, unsigned), void *context);

template <class F> void runWorkers(unsigned workers, F &&fn)
{
    if (workers <= 1) {
        fn(0u);
        return;
    }
    runOnPool(workers, [](void *f, unsigned w) { (*static_cast<F *>(f))(w); }, &fn);
}

// fn(begin, end) over [0, n) in contiguous ranges.
template <class F> void parallelRanges(std::size_t n, std::size_t minPerWorker, F &&fn)
{
    const unsigned workers = workerCount(n, minPerWorker);
    runWorkers(workers, [&](unsigned w) { fn(n * w / workers, n * (w + 1) / workers); });
}

} // namespace vistaro::geometry::detail
