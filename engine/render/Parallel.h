#pragma once
// Splits big per-element loops (one-mesh worlds) over a few threads; small ones run inline.
#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace vistaro::render {

inline constexpr std::size_t kParallelElements = 200'000;

// f(begin, end) over [0, count) in slices whose starts are multiples of align.
template <class F> void forSlices(std::size_t count, std::size_t align, F &&f)
{
    const std::size_t threads =
        count < kParallelElements ? 1 : std::min<std::size_t>(8, std::max(1u, std::thread::hardware_concurrency()));
    if (threads == 1) {
        f(std::size_t(0), count);
        return;
    }
    // Rounded up, so that the slices reach the end of the range.
    const std::size_t step = ((count + threads - 1) / threads + align - 1) / align * align;
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < threads && t * step < count; ++t)
        pool.emplace_back([&, t] { f(t * step, std::min(count, (t + 1) * step)); });
    f(0, std::min(count, step));
    for (auto &th : pool) th.join();
}

} // namespace vistaro::render
