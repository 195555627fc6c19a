#pragma once
// Splitting big loops over a few threads (big number arrays, big meshes). Small
// inputs run on the calling thread, so the many small ones never pay for threads.
#include <algorithm>
#include <cstddef>
#include <thread>

namespace vistaro::vrml::parallel {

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

// Faults in the pages of a fresh allocation from several threads, so that filling
// it afterwards (vector::resize zero-fills on one thread) runs at memory speed.
void prefault(void *data, std::size_t bytes);

// v.resize(n) for a vector about to be overwritten in parallel.
template <class Vector> void resizeForFill(Vector &v, std::size_t n)
{
    if (n > v.capacity()) {
        v.reserve(n);
        prefault(v.data() + v.size(), (n - v.size()) * sizeof(*v.data()));
    }
    v.resize(n);
}

// Ranges a loop is cut into per worker: the pool hands them out in turn, so a worker the
// system holds up (a busy machine) leaves its later ranges to the others.
inline constexpr unsigned kRangesPerWorker = 4;

// fn(begin, end) over [0, n) in contiguous ranges.
template <class F> void parallelRanges(std::size_t n, std::size_t minPerWorker, F &&fn)
{
    const unsigned workers = workerCount(n, minPerWorker);
    const unsigned ranges = workers <= 1 ? 1 : workers * kRangesPerWorker;
    runWorkers(ranges, [&](unsigned w) { fn(n * w / ranges, n * (w + 1) / ranges); });
}

} // namespace vistaro::vrml::parallel
