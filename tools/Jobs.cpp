#include "tools/Jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace mdsum {

void RunOrdered(std::size_t count, unsigned jobs, const std::function<void(std::size_t)>& work,
                const std::function<void(std::size_t)>& emit, const std::function<void(std::size_t)>& wait,
                std::chrono::milliseconds tick)
{
    std::mutex mutex;
    std::condition_variable doneChanged;
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};

    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            work(i);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done[i] = 1;
            }
            doneChanged.notify_all();
        }
    };

    std::vector<std::thread> threads;
    const std::size_t wanted = std::min<std::size_t>(std::max(jobs, 1u), count);
    threads.reserve(wanted);
    try {
        for (std::size_t t = 0; t < wanted; ++t)
            threads.emplace_back(worker);
    } catch (const std::system_error&) {
        // The system gives fewer threads than asked: go on with those there are.
    }
    if (threads.empty() && count > 0)
        worker();  // not even one: do the work here, then emit below

    // Should emitting fail (out of memory), the workers stop after their
    // current item and are joined before the failure goes on.
    struct Join {
        std::vector<std::thread>& threads;
        std::atomic<std::size_t>& next;
        std::size_t count;
        ~Join()
        {
            next = count;
            for (std::thread& t : threads)
                t.join();
        }
    } join{threads, next, count};

    for (std::size_t i = 0; i < count; ++i) {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done[i]) {
            lock.unlock();
            wait(i);
            lock.lock();
            while (!doneChanged.wait_for(lock, tick, [&] { return done[i] != 0; })) {
                lock.unlock();
                wait(i);
                lock.lock();
            }
        }
        lock.unlock();
        emit(i);
    }
}

}  // namespace mdsum
