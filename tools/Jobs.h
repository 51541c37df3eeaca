// A pool of threads that works through numbered items and hands the results
// back in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace mdsum {

// What one worker sees of the items: take claims the next item for it
// (false once none is left), finished hands a claimed item back done. A
// worker may hold several claimed items at once, and must finish every item
// it takes. tick is set only where the worker runs on the calling thread: it
// is to be called after every read, to draw progress.
struct Share {
    std::function<bool(std::size_t&)> take;
    std::function<void(std::size_t)> finished;
    std::function<void()> tick;
};

// Works through the items [0, count) and calls emit(i) on the calling thread
// for i = 0, 1, ... as soon as item i is done.
//
// An item with onCaller[i] set is worked on the calling thread by work(i)
// when its turn comes, after every item before it has been emitted: such
// items run one at a time in order. The others go to `share`, which runs
// once on each of up to `jobs` threads and claims items as it goes. When
// jobs <= 1 no thread is started: share runs on the calling thread, once
// for every run of items between two onCaller ones, and items are emitted
// as they finish.
//
// While it waits for item i the caller calls wait(i) first once and then
// every `tick`. share must not throw on the pool's threads; should emit, or
// work or share on the calling thread, throw, the threads finish their
// current items and are joined before the exception goes on.
void RunOrdered(std::size_t count, unsigned jobs, const std::vector<char>& onCaller,
                const std::function<void(std::size_t)>& work, const std::function<void(const Share&)>& share,
                const std::function<void(std::size_t)>& emit, const std::function<void(std::size_t)>& wait,
                std::chrono::milliseconds tick);

// jobs, lowered so that the descriptors the jobs hold at once (one each,
// besides those already open and a few for lists and the plug-in) stay
// within the process's limit.
unsigned CapJobsByDescriptors(unsigned jobs);

// lanes (files one job holds open at once), lowered so that jobs times
// lanes descriptors stay within the process's limit, as above; at least 1.
unsigned CapLanesByDescriptors(unsigned jobs, unsigned lanes);

// The lanes each of `jobs` jobs takes for `pooled` files: lanes, or fewer
// so that the files are spread over all the jobs; at least 1.
unsigned LanesPerJob(unsigned lanes, unsigned jobs, std::size_t pooled);

}  // namespace mdsum
