// The threads mdsum's runner works with: a worker thread, a lock and a
// wake-up call. One implementation per system (tools/posix/Threads.cpp over
// the standard library, tools/win32/Threads.cpp over the Windows 2000 API,
// since the Windows toolchain's runtime has no std::thread).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace mdsum::sys {

// A thread that runs one function; joined by Join or by the destructor.
class Thread {
public:
    Thread() noexcept;
    ~Thread();
    Thread(Thread&&) noexcept;
    Thread& operator=(Thread&&) = delete;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts run on a new thread; false when the system gives none. What run
    // throws ends mdsum, as an exception leaving std::thread's function does.
    bool Start(std::function<void()> run);
    void Join() noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// A lock that one thread holds at a time.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void Lock() noexcept;
    void Unlock() noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

class LockGuard {
public:
    explicit LockGuard(Mutex& mutex) noexcept : mutex_(mutex) { mutex_.Lock(); }
    ~LockGuard() { mutex_.Unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    Mutex& mutex_;
};

// A wake-up call for one waiting thread: Wake leaves it raised until a Wait
// takes it down, so a wake that comes before the wait is never lost.
class WakeUp {
public:
    WakeUp();
    ~WakeUp();
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    void Wake() noexcept;
    // Waits until woken or until timeout has passed.
    void Wait(std::chrono::milliseconds timeout) noexcept;

    struct State;

private:
    std::unique_ptr<State> state_;
};

// Gives the calling thread a descriptor table of its own: a copy of the
// process's, so that the descriptors open before the call stay usable, while
// those it opens and closes afterwards are its own. Opening and closing then
// take no lock that the other threads contend for (one table's lock, taken
// by every open and close, is what bounds many threads reading small files).
// Only for a thread that uses no descriptor another thread opens after this
// call, nor hands its own to another thread. True when the thread has a
// table of its own; false where the system has no such table (Windows,
// POSIX but Linux) or refuses it, and the thread goes on with the shared one.
bool OwnDescriptorTable() noexcept;

// The number of processors mdsum's threads may run on (its affinity mask,
// which taskset, start /affinity and container limits narrow); at least 1.
unsigned ProcessorCount() noexcept;

}  // namespace mdsum::sys
