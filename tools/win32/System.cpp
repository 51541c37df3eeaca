// The Windows implementation of tools/System.h, on the API of Windows 2000
// and XP. Text crosses the boundary in UTF-8: the command line is read as
// UTF-16 and converted, and what goes to a console is converted back, so
// that names outside the ANSI code page survive both ways.
#include "tools/System.h"

#include "tools/win32/Utf16.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwchar>
#include <stdexcept>

namespace mdsum::sys {
namespace {

// Whether a progress line is on the screen, for the console control handler.
std::atomic<bool> progressShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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
    if (progressShown.exchange(false))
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

class WindowsLibrary final : public Library {
public:
    explicit WindowsLibrary(HMODULE module) : module_(module) {}
    ~WindowsLibrary() override { ::FreeLibrary(module_); }
    WindowsLibrary(const WindowsLibrary&) = delete;
    WindowsLibrary& operator=(const WindowsLibrary&) = delete;
    void* Symbol(const char* name) const noexcept override
    {
        return reinterpret_cast<void*>(::GetProcAddress(module_, name));
    }

private:
    HMODULE module_;
};

std::string ErrorText(DWORD error)
{
    char text[256];
    Platform::FileErrorText(static_cast<int>(error), text, sizeof text);
    return text;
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
EraseOnFatalSignals::EraseOnFatalSignals() noexcept
{
    handled_[0] = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != FALSE;
}

EraseOnFatalSignals::~EraseOnFatalSignals()
{
    if (handled_[0])
        ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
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

bool ExchangeProgressShown(bool shown) noexcept
{
    return progressShown.exchange(shown);
}

std::uint64_t DescriptorRoom() noexcept
{
    return 0;  // handles have no per-process limit that mdsum could reach
}

// The C runtime's own parse of the UTF-16 command line, the one wmain is
// given: quotes and backslashes as every Windows program reads them, and
// wildcards that are not quoted expanded into the names they match, since
// no Windows shell expands them (*.iso).
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                            int expandWildcards, struct StartupInfo* info);
struct StartupInfo {
    int newMode;
};

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 1, &info) < 0 || wide == nullptr)
        throw std::runtime_error("cannot read the command line");
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    return arguments;
}

std::string ExecutableDir()
{
    std::wstring self(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size())
        return "";
    std::string dir = Narrow(self.data(), n);
    const std::size_t slash = dir.find_last_of("\\/");
    if (slash == std::string::npos)
        return "";
    dir.erase(slash + 1);
    return dir;
}

bool HasDirectory(const std::string& path) noexcept
{
    return path.find_first_of("\\/:") != std::string::npos;
}

bool PluginFileName(const std::string& name, std::string& native, std::string& reason)
{
    if (::GetACP() == CP_UTF8) {
        native = name;
        return true;
    }
    const std::wstring wide = Widen(name, MB_ERR_INVALID_CHARS);
    // No best fit: a name that the code page cannot carry must not become
    // the name of some other file.
    BOOL lossy = FALSE;
    const int n = wide.empty() ? 0
                               : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (n > 0 && !lossy) {
        native.assign(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), native.data(),
                              n, nullptr, &lossy);
        if (!lossy)
            return true;
    }
    reason = "name not representable in the ANSI code page";
    return false;
}

bool PathExists(const std::string& path) noexcept
{
    try {
        const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
        return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error)
{
    // A bare name would be looked for in the current directory, among
    // others: only a path that says where the plug-in is gets loaded.
    if (!HasDirectory(path)) {
        error = path + ": not found beside mdsum.exe (give the plug-in's path)";
        return nullptr;
    }
    const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
    if (wide.empty()) {
        error = path + ": " + ErrorText(::GetLastError());
        return nullptr;
    }
    std::wstring full(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        error = path + ": " + ErrorText(::GetLastError());
        return nullptr;
    }
    full.resize(n);
    // The plug-in's own imports are looked for beside it first.
    const HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = path + ": " + ErrorText(::GetLastError());
        return nullptr;
    }
    try {
        return std::make_unique<WindowsLibrary>(module);
    } catch (...) {
        ::FreeLibrary(module);
        throw;
    }
}

}  // namespace mdsum::sys
