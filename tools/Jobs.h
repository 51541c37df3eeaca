// A pool of threads that works through numbered items and hands the results
// back in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>

namespace mdsum {

// Runs work(i) for every i in [0, count) on `jobs` threads, and calls
// emit(i) on the calling thread for i = 0, 1, ... as soon as item i is done.
// While it waits for item i it calls wait(i) first once and then every
// `tick`. work must not throw.
void RunOrdered(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit, const std::function<void(std::size_t)>& wait,
                std::chrono::milliseconds tick);

}  // namespace mdsum
