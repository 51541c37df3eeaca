#include "tools/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "tools/Names.h"

namespace mdsum {
namespace {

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

}  // namespace

Console::Console(bool progressWanted) : progressEnabled_(progressWanted && ::isatty(STDERR_FILENO) == 1) {}

void Console::Erase()
{
    if (drawn_) {
        std::fputs("\r\033[K", stderr);
        drawn_ = false;
    }
}

void Console::Out(std::string_view bytes)
{
    Erase();
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void Console::Error(std::string_view message)
{
    Erase();
    std::fflush(stdout);
    std::fprintf(stderr, "mdsum: %.*s\n", static_cast<int>(message.size()), message.data());
}

void Console::Flush()
{
    std::fflush(stdout);
}

void Console::ShowProgress(const std::string& name, const Progress& progress)
{
    if (!progressEnabled_)
        return;
    const std::int64_t started = progress.startedNs.load();
    if (started == 0)
        return;
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const double elapsed = static_cast<double>(now - started) / 1e9;
    if (elapsed < 1.0)
        return;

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
    if (total > 0 && rate > 0)
        stats += ", " + Duration((total - done) / rate) + " left";

    // One line that fits the terminal, or "\r" could not take it back.
    std::string shown = EscapeName(name);
    const std::size_t fixed = std::strlen("mdsum: ") + 2 + stats.size() + 1;
    const std::size_t width = TerminalWidth();
    const std::size_t room = width > fixed + 3 ? width - fixed : 3;
    if (shown.size() > room)
        shown = std::string("...").append(shown, shown.size() - (room - 3));
    std::string line = "mdsum: " + shown + ": " + stats;
    if (line.size() >= width)
        line.resize(width > 1 ? width - 1 : 1);  // a narrow terminal loses the end of the statistics
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    drawn_ = true;
}

bool Console::Close()
{
    Erase();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "mdsum: write error: %s\n", std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace mdsum
