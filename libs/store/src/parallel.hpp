#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace kavrel::store::detail {

// Runs f(begin, end) over [0, n) split into contiguous ranges, on up to eight threads when there are at least
// min_per_thread items for each; on the calling thread alone otherwise.
template <class F>
void parallel_for(std::size_t n, std::size_t min_per_thread, F f) {
    std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, (n + min_per_thread - 1) / min_per_thread});
    if (threads <= 1) {
        f(std::size_t{0}, n);
        return;
    }
    std::size_t chunk = (n + threads - 1) / threads;
    std::vector<std::jthread> workers;
    for (std::size_t t = 1; t < threads; ++t)
        workers.emplace_back(f, std::min(t * chunk, n), std::min((t + 1) * chunk, n));
    f(std::size_t{0}, std::min(chunk, n));
}

}  // namespace kavrel::store::detail
