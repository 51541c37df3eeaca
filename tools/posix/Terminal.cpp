// The POSIX implementation of tools/Terminal.h.
#include "tools/Terminal.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace mdsum::sys {
namespace {

// The flag that says whether a progress line is on the screen, for the
// signal handler; null while no EraseOnFatalSignals lives.
std::atomic<std::atomic<bool>*> progressShown{nullptr};
static_assert(std::atomic<std::atomic<bool>*>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Takes the cursor back to the start of the line and clears it.
constexpr char kEraseLine[] = "\r\033[K";

extern "C" void EraseAndDie(int signal)
{
    // A failed erase changes nothing: the signal ends mdsum either way. (The
    // test keeps fortified libc's unused-result warning quiet, as a cast to
    // void does not.)
    std::atomic<bool>* const shown = progressShown.load();
    if (shown != nullptr && shown->exchange(false) && ::write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1) < 0) {
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

int Descriptor(Stream stream)
{
    return stream == Stream::Out ? STDOUT_FILENO : STDERR_FILENO;
}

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

void DrawProgressLine(const std::string& line)
{
    int err = 0;
    (void)WriteAll(Stream::Err, "\r" + line + "\033[K", err);
}

void EraseProgressLine() noexcept
{
    int err = 0;
    (void)WriteAll(Stream::Err, kEraseLine, err);
}

EraseOnFatalSignals::EraseOnFatalSignals(std::atomic<bool>& shown) noexcept
{
    static_assert(std::size(kFatalSignals) == std::extent_v<decltype(handled_)>);
    progressShown.store(&shown);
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
    progressShown.store(nullptr);
}

HoldFatalSignals::HoldFatalSignals() noexcept
{
    static_assert(sizeof(sigset_t) <= sizeof saved_);
    sigset_t block;
    ::sigemptyset(&block);
    for (const int signal : kFatalSignals)
        ::sigaddset(&block, signal);
    sigset_t old;
    held_ = ::pthread_sigmask(SIG_BLOCK, &block, &old) == 0;
    std::memcpy(saved_, &old, sizeof old);
}

HoldFatalSignals::~HoldFatalSignals()
{
    if (!held_)
        return;
    sigset_t old;
    std::memcpy(&old, saved_, sizeof old);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace mdsum::sys
