// The Windows implementation of tools/Terminal.h, on the API of Windows 2000
// and XP. What goes to a console is converted from UTF-8 to UTF-16, so that
// names outside the ANSI code page reach it as they are; the progress line
// is drawn through the console's own calls.
#include "tools/Terminal.h"

#include "tools/win32/Utf16.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace mdsum::sys {
namespace {

// The flag that says whether a progress line is on the screen, for the
// console control handler; null while no EraseOnFatalSignals lives.
std::atomic<std::atomic<bool>*> progressShown{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// The console control handler runs on a thread of its own: the drawing
// thread and the handler take turns through this lock, so that the
// handler's erase never lands inside a draw. It is held for a draw's few
// console calls at most; a waiter yields its time slice meanwhile. The
// owner's thread id makes it re-entrant (depth counted by the owner alone).
std::atomic<DWORD> drawOwner{0};
unsigned drawDepth = 0;
static_assert(std::atomic<DWORD>::is_always_lock_free);

void LockDrawing() noexcept
{
    const DWORD self = ::GetCurrentThreadId();
    if (drawOwner.load() == self) {
        ++drawDepth;
        return;
    }
    DWORD none = 0;
    while (!drawOwner.compare_exchange_weak(none, self)) {
        none = 0;
        ::Sleep(0);
    }
    drawDepth = 1;
}

void UnlockDrawing() noexcept
{
    if (--drawDepth == 0)
        drawOwner.store(0);
}

// Exit statuses as a POSIX shell reports a death by SIGINT or SIGHUP.
constexpr UINT kInterrupted = 128 + 2;
constexpr UINT kHungUp = 128 + 1;
constexpr UINT kBrokenPipe = 128 + 13;

// The most UTF-16 units one console write is given: old consoles refuse
// writes much larger than this.
constexpr std::size_t kConsoleChunk = 8192;

HANDLE StreamHandle(Stream stream) noexcept
{
    return ::GetStdHandle(stream == Stream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsConsole(HANDLE handle) noexcept
{
    DWORD mode = 0;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != FALSE;
}

// A write's failure as the errno value that md5sum's message would name.
int ErrnoOf(DWORD error) noexcept
{
    switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_BAD_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA: return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_ACCESS_DENIED: return EACCES;
    default: return EIO;
    }
}

bool WriteConsoleText(HANDLE console, std::string_view bytes, int& err) noexcept
{
    try {
        const std::wstring wide = Widen(bytes, 0);
        for (std::size_t at = 0; at < wide.size();) {
            std::size_t n = std::min(kConsoleChunk, wide.size() - at);
            if (n < wide.size() - at && IS_HIGH_SURROGATE(wide[at + n - 1]))
                --n;  // a surrogate pair stays in one write
            DWORD written = 0;
            if (!::WriteConsoleW(console, wide.data() + at, static_cast<DWORD>(n), &written, nullptr) || written == 0) {
                err = ErrnoOf(::GetLastError());
                return false;
            }
            at += written;
        }
        return true;
    } catch (...) {
        err = ENOMEM;
        return false;
    }
}

BOOL WINAPI OnConsoleControl(DWORD event)
{
    LockDrawing();  // kept by an event that ends mdsum: nothing is drawn after the erase
    std::atomic<bool>* const shown = progressShown.load();
    if (shown != nullptr && shown->exchange(false))
        EraseProgressLine();
    // Ended at once, as a signal ends a POSIX process: nothing more is written.
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: ::TerminateProcess(::GetCurrentProcess(), kInterrupted); break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: ::TerminateProcess(::GetCurrentProcess(), kHungUp); break;
    default: UnlockDrawing(); break;
    }
    return FALSE;
}

}  // namespace

StandardStreams ReserveStandardStreams() noexcept
{
    // No dialog box for a drive without a disk or a DLL that does not load:
    // a command-line tool reports the failure instead.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    bool closed[3] = {};
    for (int i = 0; i < 3; ++i) {
        const HANDLE handle = ::GetStdHandle(ids[i]);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            continue;
        closed[i] = true;
        const HANDLE null = ::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (null != INVALID_HANDLE_VALUE)
            ::SetStdHandle(ids[i], null);
    }
    // The C runtime's streams (diagnostics written with fprintf) carry bytes
    // as they are: no CRLF for LF, no end at a Ctrl-Z.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    (void)_setmode(_fileno(stderr), _O_BINARY);
    return {closed[0], closed[1], closed[2]};
}

Platform::FileHandle StandardInput() noexcept
{
    return reinterpret_cast<Platform::FileHandle>(::GetStdHandle(STD_INPUT_HANDLE));
}

bool WriteAll(Stream stream, std::string_view bytes, int& err) noexcept
{
    const HANDLE handle = StreamHandle(stream);
    if (IsConsole(handle))
        return WriteConsoleText(handle, bytes, err);
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(handle, bytes.data(), n, &written, nullptr)) {
            err = ErrnoOf(::GetLastError());
            // The reader of the output has gone: end quietly with the status
            // a POSIX shell gives a death by SIGPIPE, as md5sum's there.
            if (err == EPIPE && stream == Stream::Out)
                ::TerminateProcess(::GetCurrentProcess(), kBrokenPipe);
            return false;
        }
        if (written == 0) {
            err = EIO;
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

std::size_t AtomicWriteLimit() noexcept
{
    return 4096;  // as PIPE_BUF on Linux: well within any pipe's buffer
}

bool ErrorIsTerminal() noexcept
{
    return IsConsole(StreamHandle(Stream::Err));
}

std::size_t TerminalWidth() noexcept
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(StreamHandle(Stream::Err), &info) && info.srWindow.Right > info.srWindow.Left)
        return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
    return 80;
}

// Through the console's own calls, not escape sequences, which consoles
// before Windows 10 print as they stand.
void DrawProgressLine(const std::string& line)
{
    const HANDLE console = StreamHandle(Stream::Err);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(console, &info))
        return;
    const COORD start{0, info.dwCursorPosition.Y};
    ::SetConsoleCursorPosition(console, start);
    int err = 0;
    (void)WriteConsoleText(console, line, err);
    if (::GetConsoleScreenBufferInfo(console, &info) && info.dwCursorPosition.Y == start.Y) {
        DWORD filled = 0;
        ::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X - info.dwCursorPosition.X),
                                      info.dwCursorPosition, &filled);
    }
}

void EraseProgressLine() noexcept
{
    const HANDLE console = StreamHandle(Stream::Err);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!::GetConsoleScreenBufferInfo(console, &info))
        return;
    const COORD start{0, info.dwCursorPosition.Y};
    DWORD filled = 0;
    ::FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(info.dwSize.X), start, &filled);
    ::SetConsoleCursorPosition(console, start);
}

// Ctrl-C, Ctrl-Break and closing the console window reach mdsum as console
// control events; a Ctrl-C ignored by whoever started mdsum never arrives.
EraseOnFatalSignals::EraseOnFatalSignals(std::atomic<bool>& shown) noexcept
{
    progressShown.store(&shown);
    handled_[0] = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

EraseOnFatalSignals::~EraseOnFatalSignals()
{
    if (handled_[0])
        ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    // A handler that was already running reads the flag under the lock.
    LockDrawing();
    progressShown.store(nullptr);
    UnlockDrawing();
}

HoldFatalSignals::HoldFatalSignals() noexcept
{
    LockDrawing();
    held_ = true;
}

HoldFatalSignals::~HoldFatalSignals()
{
    if (held_)
        UnlockDrawing();
}

}  // namespace mdsum::sys
