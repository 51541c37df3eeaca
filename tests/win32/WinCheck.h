// A minimal check harness for the Windows test programs, which run under wine
// without GoogleTest: CHECK(condition) << context; failures are counted and
// printed with the traces of the enclosing TRACE scopes.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace wincheck {

inline int& Failures()
{
    static int failures = 0;
    return failures;
}

inline std::vector<std::string>& Traces()
{
    static std::vector<std::string> traces;
    return traces;
}

// Context printed with every failure inside its scope.
class Trace {
public:
    explicit Trace(std::string what) { Traces().push_back(std::move(what)); }
    ~Trace() { Traces().pop_back(); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
};

class Failure {
public:
    Failure(const char* file, int line, const char* condition)
    {
        out_ << file << ":" << line << ": CHECK(" << condition << ") failed";
    }
    ~Failure()
    {
        for (const std::string& t : Traces())
            out_ << "\n    in: " << t;
        std::fprintf(stderr, "%s\n", out_.str().c_str());
        std::fflush(stderr);
        ++Failures();
    }
    Failure(const Failure&) = delete;
    Failure& operator=(const Failure&) = delete;

    template <typename T>
    Failure& operator<<(const T& value)
    {
        if (first_) {
            out_ << ": ";
            first_ = false;
        }
        out_ << value;
        return *this;
    }

private:
    std::ostringstream out_;
    bool first_ = true;
};

#define CHECK(condition) \
    if (condition) {     \
    } else               \
        ::wincheck::Failure(__FILE__, __LINE__, #condition)

// Runs one group of checks and reports it.
template <typename F>
void Run(const char* name, F&& group)
{
    const int before = Failures();
    try {
        Trace trace(name);
        group();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: exception: %s\n", name, e.what());
        ++Failures();
    }
    std::printf("[%s] %s\n", Failures() == before ? "  ok  " : "FAILED", name);
    std::fflush(stdout);
}

// A crash must end the process with a message, never wait in a debugger or
// a dialog box.
inline LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info)
{
    std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n", info->ExceptionRecord->ExceptionCode,
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ::ExitProcess(3);
}

inline void NoDialogs()
{
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    ::SetUnhandledExceptionFilter(ReportCrash);
}

inline int Summary()
{
    if (Failures() != 0) {
        std::printf("%d check(s) failed\n", Failures());
        return 1;
    }
    std::printf("all checks passed\n");
    return 0;
}

// Writes bytes to a file, replacing it.
inline void WriteBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// n pseudo-random bytes (xorshift32), the same for the same seed on every platform.
inline std::string PatternBytes(std::size_t n, std::uint32_t seed)
{
    std::uint32_t x = seed != 0 ? seed : 1;
    std::string out(n, '\0');
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return out;
}

// True when nobody else holds the file open: an exclusive open succeeds.
inline bool NoOtherHandle(const std::string& path)
{
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    ::CloseHandle(h);
    return true;
}

// A fresh, empty directory (removed first if a previous run left it).
inline std::filesystem::path FreshDirectory(const std::filesystem::path& path)
{
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

}  // namespace wincheck
