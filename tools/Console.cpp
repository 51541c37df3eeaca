#include "tools/Console.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/Names.h"

namespace mdsum {
namespace {

bool WriteAll(sys::Stream stream, std::string_view bytes)
{
    int err = 0;
    return sys::WriteAll(stream, bytes, err);
}

void ReportWriteError(std::string_view program, int err)
{
    const std::string line = std::string(program) + ": write error: " + std::strerror(err) + "\n";
    (void)WriteAll(sys::Stream::Err, line);
}

// Divides by 1024 until the value is below that or the units run out: 1536 gives "1.5 KiB", while
// whole bytes get no decimal.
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
    // Adding 0.5 rounds to the nearest second: 3725.4 becomes 3725, shown as "1:02:05".
    const auto s = static_cast<unsigned long long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%llu:%02llu", s / 60, s % 60);
    return text;
}

// Columns the progress line leaves free at the end of the row, for the
// terminal's two-column echo of an interrupt ("^C").
constexpr std::size_t kEchoRoom = 2;

// The last `room` bytes of text, not starting inside a UTF-8 sequence.
std::string Tail(const std::string& text, std::size_t room)
{
    // Needs room <= text.size(), or the unsigned subtraction wraps. Skipping continuation bytes
    // (10xxxxxx) can make the result shorter than room.
    std::size_t from = text.size() - room;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80)
        ++from;
    return text.substr(from);
}

}  // namespace

bool WriteOutNow(std::string_view program, std::string_view text, bool stdoutClosed)
{
    if (stdoutClosed) {
        ReportWriteError(program, EBADF);
        return false;
    }
    int err = 0;
    if (!sys::WriteAll(sys::Stream::Out, text, err)) {
        ReportWriteError(program, err);
        return false;
    }
    return true;
}

Console::Console(std::string program, bool progressWanted, bool stdoutClosed)
    : program_(std::move(program)), progressEnabled_(progressWanted && sys::ErrorIsTerminal()),
      stdoutClosed_(stdoutClosed)
{
    if (progressEnabled_)
        eraseOnSignals_ = std::make_unique<sys::EraseOnFatalSignals>(progressShown_);
}

Console::~Console() = default;

void Console::Erase()
{
    const sys::HoldFatalSignals hold;
    if (progressShown_.exchange(false))
        sys::EraseProgressLine();
}

void Console::Flush()
{
    if (pending_.empty())
        return;
    Erase();
    // EBADF stands as the reason when stdout was closed at start, since the write that would set
    // err is then skipped.
    int err = EBADF;
    const bool ok = !stdoutClosed_ && !failed_ && sys::WriteAll(sys::Stream::Out, pending_, err);
    if (!ok) {
        // Emptied before the throw, so a later Flush with nothing new queued returns quietly
        // instead of throwing again.
        pending_.clear();
        if (!failed_)
            ReportWriteError(program_, err);
        failed_ = true;
        throw WriteFailed{};
    }
    pending_.clear();
}

void Console::Out(std::string_view line)
{
    const std::size_t atomic = sys::AtomicWriteLimit();
    // With a limit of 4096, 4000 bytes queued and a 200-byte line, the 4000 go out first and the
    // 200 wait.
    if (pending_.size() + line.size() > atomic)
        Flush();
    pending_.append(line);
    if (pending_.size() >= atomic)
        Flush();  // a line too long to go out in one piece goes out alone
}

void Console::Error(std::string_view message)
{
    Flush();
    // Flush returns early when nothing is queued and then leaves the progress line standing, so it
    // is erased here too.
    Erase();
    std::string line = program_;
    line.append(": ").append(message).append(1, '\n');
    (void)WriteAll(sys::Stream::Err, line);
}

void Console::Waiting(const std::string& name, const Progress& progress)
{
    const std::int64_t started = progress.startedNs.load();
    const std::int64_t now = SteadyNowNs();
    // Zero means reading has not begun. Quick files return here, leaving their results to be
    // batched.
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

    // One line that fits the terminal with kEchoRoom columns to spare, or
    // "\r" could not take it back: the terminal echoes Ctrl-C as "^C" after
    // the line, and an echo that wrapped would leave the line on the row
    // above the erase. The name quoted, so no control byte or escape
    // sequence reaches the terminal.
    std::string shown = QuoteName(name);
    const std::size_t fixed = program_.size() + 2 + 2 + stats.size() + kEchoRoom;
    const std::size_t width = sys::TerminalWidth();
    const std::size_t room = width > fixed + 3 ? width - fixed : 3;
    if (shown.size() > room)
        shown = "..." + Tail(shown, room - 3);
    std::string line = program_ + ": " + shown + ": " + stats;
    if (line.size() + kEchoRoom > width)  // a narrow terminal loses the end of the statistics
        line.resize(width > kEchoRoom + 1 ? width - kEchoRoom : 1);
    const sys::HoldFatalSignals hold;  // a signal's erase comes after the whole line
    progressShown_.store(true);
    sys::DrawProgressLine(line);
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
