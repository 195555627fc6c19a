#pragma once
#ifndef VISTARO_RENDER_PRIVATE
#error "render/detail/ is private to vistaro_render: use its public headers"
#endif
// Big per-element loops (one-mesh worlds) on the scene library's worker pool; small ones
// run inline.
#include "vrml/Parallel.h"

#include <algorithm>
#include <cstddef>

namespace vistaro::render {

inline constexpr std::size_t kParallelElements = 200'000;

// f(begin, end) over [0, count) in slices whose starts are multiples of align; loops that
// spend long on each element split from fewer elements (minPerWorker).
template <class F> void forSlices(std::size_t count, std::size_t align, F &&f, std::size_t minPerWorker = kParallelElements / 8)
{
    const unsigned workers = count < 8 * minPerWorker ? 1u : vrml::parallel::workerCount(count, minPerWorker);
    if (workers <= 1) {
        f(std::size_t(0), count);
        return;
    }
    const unsigned slices = workers * vrml::parallel::kRangesPerWorker;
    const std::size_t step = (count / slices + align - 1) / align * align;
    vrml::parallel::runWorkers(slices, [&](unsigned w) {
        const std::size_t begin = std::min(count, w * step);
        const std::size_t end = w + 1 == slices ? count : std::min(count, (w + 1) * step);
        if (begin < end)
            f(begin, end);
    });
}

} // namespace vistaro::render
