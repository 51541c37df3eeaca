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
                const std::function<void(std::size_t, bool)>& work, const std::function<void(std::size_t)>& emit,
                const std::function<void(std::size_t)>& wait, std::chrono::milliseconds tick)
{
    const bool serial = jobs <= 1;
    const auto onCallerAt = [&](std::size_t i) { return serial || (i < onCaller.size() && onCaller[i] != 0); };

    std::mutex mutex;
    std::condition_variable doneChanged;
    std::vector<char> done(count, 0);
    std::atomic<std::size_t> next{0};

    auto worker = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            if (onCallerAt(i))
                continue;
            work(i, false);
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done[i] = 1;
            }
            doneChanged.notify_all();
        }
    };

    std::vector<std::thread> threads;
    if (!serial) {
        std::size_t pooled = 0;
        for (std::size_t i = 0; i < count; ++i)
            pooled += onCallerAt(i) ? 0u : 1u;
        const std::size_t wanted = std::min<std::size_t>(jobs, pooled);
        threads.reserve(wanted);
        try {
            for (std::size_t t = 0; t < wanted; ++t)
                threads.emplace_back(worker);
        } catch (const std::system_error&) {
            // The system gives fewer threads than asked: go on with those there are.
        }
        if (threads.empty() && pooled > 0)
            worker();  // not even one: do the work here, then emit below
    }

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
        if (onCallerAt(i)) {
            work(i, true);
            emit(i);
            continue;
        }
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

unsigned CapJobsByDescriptors(unsigned jobs)
{
    rlimit limit{};
    if (jobs <= 1 || ::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return jobs;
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
    const rlim_t room = limit.rlim_cur > used ? limit.rlim_cur - used : 1;
    return static_cast<unsigned>(std::min<rlim_t>(jobs, std::max<rlim_t>(room, 1)));
}

}  // namespace mdsum
