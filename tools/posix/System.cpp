// The POSIX implementation of tools/System.h.
#include "tools/System.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iterator>
#include <type_traits>

namespace mdsum::sys {
namespace {

// Whether a progress line is on the screen, for the signal handler.
std::atomic<bool> progressShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void EraseAndDie(int signal)
{
    // A failed erase changes nothing: the signal ends mdsum either way. (The
    // test keeps fortified libc's unused-result warning quiet, as a cast to
    // void does not.)
    if (progressShown.exchange(false) && ::write(STDERR_FILENO, kEraseLine.data(), kEraseLine.size()) < 0) {
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int Descriptor(Stream stream)
{
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

class PosixLibrary final : public Library {
public:
    explicit PosixLibrary(void* handle) : handle_(handle) {}
    ~PosixLibrary() override { ::dlclose(handle_); }
    PosixLibrary(const PosixLibrary&) = delete;
    PosixLibrary& operator=(const PosixLibrary&) = delete;
    void* Symbol(const char* name) const noexcept override { return ::dlsym(handle_, name); }

private:
    void* handle_;
};

}  // namespace

StandardStreams ReserveStandardStreams() noexcept
{
    bool closed[3] = {};
    for (int fd = 0; fd < 3; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closed[fd] = true;
        // The lowest free descriptor is this one.
        const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
    return {closed[0], closed[1], closed[2]};
}

Platform::FileHandle StandardInput() noexcept
{
    return STDIN_FILENO;
}

bool WriteAll(Stream stream, std::string_view bytes, int& err) noexcept
{
    const int fd = Descriptor(stream);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        if (n <= 0) {
            err = n < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t AtomicWriteLimit() noexcept
{
    return PIPE_BUF;
}

bool ErrorIsTerminal() noexcept
{
    return ::isatty(STDERR_FILENO) == 1;
}

std::size_t TerminalWidth() noexcept
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

EraseOnFatalSignals::EraseOnFatalSignals() noexcept
{
    static_assert(std::size(kFatalSignals) == std::extent_v<decltype(handled_)>);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // A signal ignored by whoever started mdsum (nohup) stays ignored.
        struct sigaction old {};
        if (::sigaction(kFatalSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            handled_[i] = std::signal(kFatalSignals[i], EraseAndDie) != SIG_ERR;
    }
}

EraseOnFatalSignals::~EraseOnFatalSignals()
{
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (handled_[i])
            std::signal(kFatalSignals[i], SIG_DFL);
}

bool ExchangeProgressShown(bool shown) noexcept
{
    return progressShown.exchange(shown);
}

unsigned UsableCores() noexcept
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    // A mask wider than cpu_set_t, or no answer: the processors online.
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

std::uint64_t DescriptorRoom() noexcept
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
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

std::string ExecutableDir()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    return dir;
}

bool PathExists(const std::string& path) noexcept
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error)
{
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : path;
        return nullptr;
    }
    try {
        return std::make_unique<PosixLibrary>(handle);
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
}

}  // namespace mdsum::sys
