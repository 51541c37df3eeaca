// A pool of threads that works through numbered items and hands the results
// back in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace mdsum {

// Runs work(i, onCaller) for every i in [0, count) and calls emit(i) on the
// calling thread for i = 0, 1, ... as soon as item i is done. An item with
// onCaller[i] set, and every item when jobs <= 1, is worked on the calling
// thread (onCaller true) when its turn comes, after every item before it has
// been emitted: such items run one at a time in order, and jobs <= 1 starts
// no thread at all. The others run on up to `jobs` threads. While it waits
// for item i the caller calls wait(i) first once and then every `tick`.
// work must not throw on the pool's threads; should emit, or work on the
// calling thread, throw, the threads finish their current items and are
// joined before the exception goes on.
void RunOrdered(std::size_t count, unsigned jobs, const std::vector<char>& onCaller,
                const std::function<void(std::size_t, bool)>& work, const std::function<void(std::size_t)>& emit,
                const std::function<void(std::size_t)>& wait, std::chrono::milliseconds tick);

// jobs, lowered so that the descriptors the jobs hold at once (one each,
// besides those already open and a few for lists and the plug-in) stay
// within the process's limit.
unsigned CapJobsByDescriptors(unsigned jobs);

}  // namespace mdsum
