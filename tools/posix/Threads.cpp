// The POSIX implementation of tools/Threads.h, over the standard library.
#include "tools/Threads.h"

#include <sched.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace mdsum::sys {

// Runs a callable on a thread of its own, guards data with a lock and lets a thread sleep until it
// is woken or a timeout passes, over the standard library. Each class reaches its standard objects
// through state_. A Thread keeps a State only once Start has succeeded; Join, which the destructor
// also calls, drops it.
struct Thread::State {
    std::thread thread;
};

Thread::Thread() noexcept = default;
Thread::Thread(Thread&&) noexcept = default;
Thread::~Thread()
{
    Join();
}

bool Thread::Start(std::function<void()> run)
{
    auto state = std::make_unique<State>();
    try {
        state->thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
        return false;
    }
    // Join comes before a second Start: replacing a State whose thread is still joinable ends the
    // program in std::terminate.
    state_ = std::move(state);
    return true;
}

void Thread::Join() noexcept
{
    if (state_ != nullptr && state_->thread.joinable())
        state_->thread.join();
    state_.reset();
}

struct Mutex::State {
    std::mutex mutex;
};

Mutex::Mutex() : state_(std::make_unique<State>()) {}
Mutex::~Mutex() = default;
void Mutex::Lock() noexcept
{
    state_->mutex.lock();
}
void Mutex::Unlock() noexcept
{
    state_->mutex.unlock();
}

struct WakeUp::State {
    std::mutex mutex;
    std::condition_variable changed;
    bool raised = false;
};

WakeUp::WakeUp() : state_(std::make_unique<State>()) {}
WakeUp::~WakeUp() = default;

void WakeUp::Wake() noexcept
{
    {
        const std::lock_guard<std::mutex> lock(state_->mutex);
        state_->raised = true;
    }
    state_->changed.notify_one();
}

void WakeUp::Wait(std::chrono::milliseconds timeout) noexcept
{
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait_for(lock, timeout, [this] { return state_->raised; });
    state_->raised = false;
}

// ThreadSanitizer keeps one descriptor table for the process and would take
// two threads' descriptors of one number for one: under it the table stays
// shared.
#if defined(__SANITIZE_THREAD__)
#define MDSUM_SHARED_DESCRIPTORS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MDSUM_SHARED_DESCRIPTORS 1
#endif
#endif

bool OwnDescriptorTable() noexcept
{
#if defined(__linux__) && !defined(MDSUM_SHARED_DESCRIPTORS)
    // Refused (a seccomp filter, an old kernel): the shared table works too.
    return ::unshare(CLONE_FILES) == 0;
#else
    return false;
#endif
}

unsigned ProcessorCount() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // A thread confined to 2 of 8 processors gets 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // A mask wider than cpu_set_t, or no answer: the processors online.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

}  // namespace mdsum::sys
