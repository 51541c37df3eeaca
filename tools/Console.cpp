#include "tools/Console.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/Names.h"

namespace mdsum {
namespace {

constexpr std::size_t kAtomicWrite = PIPE_BUF;
constexpr char kErase[] = "\r\033[K";

// Whether a progress line is on the screen: the one piece of state that a
// signal handler must see, so that an interrupted mdsum leaves no line behind.
std::atomic<bool> progressShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

const int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void EraseAndDie(int signal)
{
    // A failed erase changes nothing: the signal ends mdsum either way. (The
    // test keeps fortified libc's unused-result warning quiet, as a cast
    // to void does not.)
    if (progressShown.exchange(false) && ::write(STDERR_FILENO, kErase, sizeof kErase - 1) < 0) {
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Writes all of bytes; false with errno set on failure.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            (void)::poll(&ready, 1, -1);
            continue;
        }
        if (n <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void ReportWriteError(int err)
{
    const std::string line = std::string("mdsum: write error: ") + std::strerror(err) + "\n";
    (void)WriteAll(STDERR_FILENO, line);
}

std::string Bytes(double n)
{
    static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    std::size_t unit = 0;
    while (n >= 1024 && unit + 1 < std::size(kUnits)) {
        n /= 1024;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", n, kUnits[unit]);
    return text;
}

std::string Duration(double seconds)
{
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

std::size_t TerminalWidth()
{
    winsize ws{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
    return 80;
}

// The last `room` bytes of text, not starting inside a UTF-8 sequence.
std::string Tail(const std::string& text, std::size_t room)
{
    std::size_t from = text.size() - room;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    return text.substr(from);
}

}  // namespace

StandardStreams ReserveStandardStreams()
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

bool WriteOutNow(std::string_view text, bool stdoutClosed)
{
    if (stdoutClosed) {
        ReportWriteError(EBADF);
        return false;
    }
    if (!WriteAll(STDOUT_FILENO, text)) {
        ReportWriteError(errno);
        return false;
    }
    return true;
}

Console::Console(bool progressWanted, bool stdoutClosed)
    : progressEnabled_(progressWanted && ::isatty(STDERR_FILENO) == 1), stdoutClosed_(stdoutClosed)
{
    if (!progressEnabled_)
        return;
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i) {
        // A signal ignored by whoever started mdsum (nohup) stays ignored.
        struct sigaction old {};
        if (::sigaction(kFatalSignals[i], nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
            handled_[i] = std::signal(kFatalSignals[i], EraseAndDie) != SIG_ERR;
    }
}

Console::~Console()
{
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (handled_[i])
            std::signal(kFatalSignals[i], SIG_DFL);
}

void Console::Erase()
{
    if (progressShown.exchange(false))
        (void)WriteAll(STDERR_FILENO, kErase);
}

void Console::Flush()
{
    if (pending_.empty())
        return;
    Erase();
    const bool ok = !stdoutClosed_ && !failed_ && WriteAll(STDOUT_FILENO, pending_);
    if (!ok) {
        const int err = stdoutClosed_ ? EBADF : errno;
        pending_.clear();
        if (!failed_)
            ReportWriteError(err);
        failed_ = true;
        throw WriteFailed{};
    }
    pending_.clear();
}

void Console::Out(std::string_view line)
{
    if (pending_.size() + line.size() > kAtomicWrite)
        Flush();
    pending_.append(line);
    if (pending_.size() >= kAtomicWrite)
        Flush();  // a line too long to go out in one piece goes out alone
}

void Console::Error(std::string_view message)
{
    Flush();
    Erase();
    std::string line = "mdsum: ";
    line.append(message).append(1, '\n');
    (void)WriteAll(STDERR_FILENO, line);
}

void Console::Waiting(const std::string& name, const Progress& progress)
{
    const std::int64_t started = progress.startedNs.load();
    const std::int64_t now = NowNs();
    if (started == 0 || now - started < 200'000'000)
        return;
    Flush();
    if (progressEnabled_ && now - started >= 1'000'000'000 && now - lastDrawNs_ >= 200'000'000)
        Draw(name, progress, now);
}

void Console::Draw(const std::string& name, const Progress& progress, std::int64_t now)
{
    lastDrawNs_ = now;
    const double elapsed = static_cast<double>(now - progress.startedNs.load()) / 1e9;
    const auto done = static_cast<double>(progress.done.load());
    const auto total = static_cast<double>(progress.total.load());
    const double rate = done / elapsed;
    std::string stats = Bytes(done);
    if (total > 0) {
        stats += " of " + Bytes(total);
        char percent[16];
        std::snprintf(percent, sizeof percent, " (%.0f%%)", 100.0 * done / total);
        stats += percent;
    }
    stats += ", " + Bytes(rate) + "/s";
    if (total > done && rate > 0)
        stats += ", " + Duration((total - done) / rate) + " left";

    // One line that fits the terminal, or "\r" could not take it back; the
    // name quoted, so no control byte or escape sequence reaches the terminal.
    std::string shown = QuoteName(name);
    const std::size_t fixed = std::strlen("mdsum: ") + 2 + stats.size() + 1;
    const std::size_t width = TerminalWidth();
    const std::size_t room = width > fixed + 3 ? width - fixed : 3;
    if (shown.size() > room)
        shown = "..." + Tail(shown, room - 3);
    std::string line = "mdsum: " + shown + ": " + stats;
    if (line.size() >= width)
        line.resize(width > 1 ? width - 1 : 1);  // a narrow terminal loses the end of the statistics
    progressShown = true;
    (void)WriteAll(STDERR_FILENO, "\r" + line + "\033[K");
}

bool Console::Close()
{
    try {
        Flush();
    } catch (const WriteFailed&) {
        return false;
    }
    Erase();
    return !failed_;
}

}  // namespace mdsum
