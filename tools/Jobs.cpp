/*
 * Hands numbered items to worker threads while the calling thread emits the results in index
 * order, and fits jobs and lanes to the process's descriptor limit. Workers claim indexes from one
 * atomic counter and mark them done under a mutex; the caller walks the indexes and sleeps on a
 * condition variable until the next is marked. With one job, claiming and finishing happen on the
 * caller without locks. The two capping functions estimate the free descriptors afresh at each
 * call.
 */
#include "tools/Jobs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace mdsum {

void RunOrdered(std::size_t count, unsigned jobs, const std::vector<char>& onCaller,
                const std::function<void(std::size_t)>& work, const std::function<void(const Share&)>& share,
                const std::function<void(std::size_t)>& emit, const std::function<void(std::size_t)>& wait,
                std::chrono::milliseconds tick)
{
    const bool serial = jobs <= 1;
    // Items past the end of onCaller count as pooled, so a shorter or empty vector will do.
    const auto onCallerAt = [&](std::size_t i) { return i < onCaller.size() && onCaller[i] != 0; };

    std::mutex mutex;
    std::condition_variable doneChanged;
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};

    const Share pooledShare{
        [&](std::size_t& i) {
            // Each fetch_add yields a different index, so no two workers get the same item;
            // onCaller indexes are used up and skipped.
            while ((i = next.fetch_add(1)) < count)
                if (!onCallerAt(i))
                    return true;
            return false;
        },
        [&](std::size_t i) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done[i] = 1;
            }
            doneChanged.notify_all();
        },
        {}};

    std::vector<std::thread> threads;
    if (!serial) {
        std::size_t pooled = 0;
        for (std::size_t i = 0; i < count; ++i)
            pooled += onCallerAt(i) ? 0u : 1u;
        const std::size_t wanted = std::min<std::size_t>(jobs, pooled);
        threads.reserve(wanted);
        try {
            for (std::size_t t = 0; t < wanted; ++t)
                threads.emplace_back([&] { share(pooledShare); });
        } catch (const std::system_error&) {
            // The system gives fewer threads than asked: go on with those there are.
        }
        if (threads.empty() && pooled > 0)
            share(pooledShare);  // not even one: do the work here, then emit below
    }

    // Declared after the state the workers use, so it is destroyed first, on return as on an
    // exception, and no thread outlives that state. Setting next to count makes later claims fail,
    // leaving only claimed items to finish.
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

    if (serial) {
        // One thread: a run of pooled items is shared out here, and each is
        // emitted as soon as it and those before it are done.
        std::size_t emitted = 0;
        while (emitted < count) {
            if (onCallerAt(emitted)) {
                work(emitted);
                emit(emitted++);
                continue;
            }
            // With onCaller 0, 0, 1, 0, share runs for items 0 and 1, work for 2, then share again
            // for 3. Only finished moves emitted past a run, so share must finish what it takes.
            std::size_t cursor = emitted;
            const Share here{
                [&](std::size_t& i) {
                    if (cursor == count || onCallerAt(cursor))
                        return false;
                    i = cursor++;
                    return true;
                },
                [&](std::size_t i) {
                    done[i] = 1;
                    // If item 1 finishes before item 0, nothing is emitted yet; finishing 0 then
                    // emits both. An onCaller item stops the loop, as its done entry stays 0.
                    while (emitted < count && done[emitted] != 0)
                        emit(emitted++);
                },
                [&] {
                    if (emitted < count)
                        wait(emitted);
                }};
            share(here);
        }
        return;
    }

    for (std::size_t i = 0; i < count; ++i) {
        if (onCallerAt(i)) {
            work(i);
            emit(i);
            continue;
        }
        std::unique_lock<std::mutex> lock(mutex);
        if (!done[i]) {
            // wait runs unlocked so that workers can mark items meanwhile. A notification missed
            // in that gap does no harm, since wait_for tests done before it sleeps.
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

namespace {

// Descriptors that jobs may still open, besides those open now and a few
// kept for lists and the plug-in; 0 when there is no limit.
rlim_t DescriptorRoom()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    // The highest descriptor open now bounds those the jobs cannot have.
    long highest = 2;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            highest = std::max(highest, std::strtol(entry->d_name, nullptr, 10));
        ::closedir(fds);
    } else {
        const int probeUpTo = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096));
        for (int fd = 3; fd < probeUpTo; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
    }
    constexpr rlim_t kSpare = 6;  // a list being checked, the plug-in, the runtime's own
    const rlim_t used = static_cast<rlim_t>(highest) + 1 + kSpare;
    // At least 1, because 0 means no limit. With a limit of 1024 and highest at 5, used is 12 and
    // the room 1012.
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

}  // namespace

unsigned CapJobsByDescriptors(unsigned jobs)
{
    if (jobs <= 1)
        return jobs;
    const rlim_t room = DescriptorRoom();
    return room == 0 ? jobs : static_cast<unsigned>(std::min<rlim_t>(jobs, room));
}

unsigned CapLanesByDescriptors(unsigned jobs, unsigned lanes)
{
    if (lanes <= 1)
        return 1;
    const rlim_t room = DescriptorRoom();
    if (room == 0)
        return lanes;
    // Rounds down: room 100 over 8 jobs gives 12 each; room 5 gives 0, which the clamp lifts to 1.
    const rlim_t perJob = room / std::max(jobs, 1u);
    return static_cast<unsigned>(std::clamp<rlim_t>(perJob, 1, lanes));
}

unsigned LanesPerJob(unsigned lanes, unsigned jobs, std::size_t pooled)
{
    // Rounds up: 10 files over 4 jobs make 3 each; no files make 0, which becomes 1.
    const std::size_t spread = (pooled + std::max(jobs, 1u) - 1) / std::max(jobs, 1u);
    return static_cast<unsigned>(std::clamp<std::size_t>(spread, 1, std::max(lanes, 1u)));
}

}  // namespace mdsum
