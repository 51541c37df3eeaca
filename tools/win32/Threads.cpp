// The Windows implementation of tools/Threads.h: CreateThread, critical
// sections and an auto-reset event, all there since Windows 2000.
#include "tools/Threads.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <exception>
#include <stdexcept>

namespace mdsum::sys {
namespace {

DWORD WINAPI RunThread(void* parameter)
{
    // Points at run inside the heap-allocated State, so the address stays good when Start moves
    // the unique_ptr into state_ or the Thread itself is moved.
    auto* run = static_cast<std::function<void()>*>(parameter);
    try {
        (*run)();
    } catch (...) {
        std::terminate();
    }
    return 0;
}

}  // namespace

struct Thread::State {
    std::function<void()> run;
    HANDLE handle = nullptr;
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
    state->run = std::move(run);
    // The runtime's per-thread data is set up on first use; mdsum's workers
    // call nothing that needs _beginthreadex's set-up beyond that.
    state->handle = ::CreateThread(nullptr, 0, RunThread, &state->run, 0, nullptr);
    // On failure the local State goes with its function and state_ is left as it was.
    if (state->handle == nullptr)
        return false;
    // An earlier thread must have been joined by now: this assignment frees its State without
    // waiting for it.
    state_ = std::move(state);
    return true;
}

void Thread::Join() noexcept
{
    // Null before a successful Start and after a Join, so joining again does nothing.
    if (state_ != nullptr) {
        ::WaitForSingleObject(state_->handle, INFINITE);
        ::CloseHandle(state_->handle);
    }
    // Freed only after the wait, since the thread runs the function stored there.
    state_.reset();
}

// Kept on the heap because an initialised critical section must not be moved or copied.
struct Mutex::State {
    CRITICAL_SECTION section;
};

Mutex::Mutex() : state_(std::make_unique<State>())
{
    ::InitializeCriticalSection(&state_->section);
}
Mutex::~Mutex()
{
    ::DeleteCriticalSection(&state_->section);
}
void Mutex::Lock() noexcept
{
    ::EnterCriticalSection(&state_->section);
}
void Mutex::Unlock() noexcept
{
    ::LeaveCriticalSection(&state_->section);
}

struct WakeUp::State {
    HANDLE event = nullptr;
};

WakeUp::WakeUp() : state_(std::make_unique<State>())
{
    state_->event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);  // auto-reset, not raised
    if (state_->event == nullptr)
        throw std::runtime_error("cannot create an event for the worker threads");
}
WakeUp::~WakeUp()
{
    ::CloseHandle(state_->event);
}

// A wake with nobody waiting stays raised for the next Wait; several before that Wait count as
// one.
void WakeUp::Wake() noexcept
{
    ::SetEvent(state_->event);
}

// Returns alike on a wake and on a timeout, so the caller has to check its own condition.
void WakeUp::Wait(std::chrono::milliseconds timeout) noexcept
{
    ::WaitForSingleObject(state_->event, static_cast<DWORD>(timeout.count()));
}

// A process's handles are one table on Windows.
bool OwnDescriptorTable() noexcept
{
    return false;
}

unsigned ProcessorCount() noexcept
{
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
        unsigned count = 0;
        // Each step clears the lowest set bit: 1011 becomes 1010, 1000, then 0, giving 3
        // processors.
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
    SYSTEM_INFO info;
    ::GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1u : static_cast<unsigned>(info.dwNumberOfProcessors);
}

}  // namespace mdsum::sys
