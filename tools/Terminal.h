// What mdsum needs of the standard streams and the terminal: the three
// streams held open, whole writes, the progress line, and fatal signals
// that erase it. One implementation per system (tools/posix/Terminal.cpp,
// tools/win32/Terminal.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/FileIO.h"

namespace mdsum::sys {

// Which of standard input, output and error were closed when mdsum started.
struct StandardStreams {
    bool inClosed = false;
    bool outClosed = false;
    bool errClosed = false;
};

// Holds every closed one of the three standard streams open on the null
// device, so that no file opened later is taken for one of them, and says
// which they were. The streams carry bytes as they are (no line-end
// translation).
StandardStreams ReserveStandardStreams() noexcept;

// Standard input as a file of the file layer.
Platform::FileHandle StandardInput() noexcept;

enum class Stream { Out, Err };

// Writes all of bytes to the stream, waiting while a non-blocking one is
// full; false with the system's error code in err when a write fails.
bool WriteAll(Stream stream, std::string_view bytes, int& err) noexcept;

// The most bytes one write puts into a pipe without interleaving it with
// another writer's.
std::size_t AtomicWriteLimit() noexcept;

// Whether standard error is a terminal, and how many columns it has (80
// when it does not say).
bool ErrorIsTerminal() noexcept;
std::size_t TerminalWidth() noexcept;

// Draws line (UTF-8, narrower than the terminal) as the progress line on
// standard error, over the one drawn before; clears the line and takes the
// cursor back to its start.
void DrawProgressLine(const std::string& line);
void EraseProgressLine() noexcept;

// While it lives, an interrupt, termination or hang-up signal first erases
// the progress line, when `shown` says one is on the screen (the one state a
// handler reads; the caller keeps it true while a line is drawn), and then
// ends mdsum as the signal would have. Signals ignored when mdsum started
// stay ignored. One lives at a time; `shown` outlives it.
class EraseOnFatalSignals {
public:
    explicit EraseOnFatalSignals(std::atomic<bool>& shown) noexcept;
    ~EraseOnFatalSignals();
    EraseOnFatalSignals(const EraseOnFatalSignals&) = delete;
    EraseOnFatalSignals& operator=(const EraseOnFatalSignals&) = delete;

private:
    bool handled_[3] = {};  // which signals this object handles
};

// While it lives, the interrupt, termination and hang-up signals wait for
// the calling thread, which must be the one that draws and erases the
// progress line: a signal arriving while the line is drawn is handled once
// the line is whole, so its erase cannot interleave with the drawing.
// Threads started meanwhile keep them blocked for good, so that only the
// drawing thread ever handles them.
// On Windows, where the console control handler runs on a thread of its
// own, it is a lock that the handler takes too before it erases.
class HoldFatalSignals {
public:
    HoldFatalSignals() noexcept;
    ~HoldFatalSignals();
    HoldFatalSignals(const HoldFatalSignals&) = delete;
    HoldFatalSignals& operator=(const HoldFatalSignals&) = delete;

private:
    unsigned char saved_[256];  // the thread's signal mask before (a sigset_t)
    bool held_ = false;
};

}  // namespace mdsum::sys
