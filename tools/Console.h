// mdsum's output streams: results on stdout, diagnostics and the progress
// line on stderr. Used from the main thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tools/DigestSource.h"
#include "tools/Terminal.h"

namespace mdsum {

// Thrown once a write to stdout has failed and been reported: mdsum stops.
struct WriteFailed {};

class Console {
public:
    // The progress line is drawn only when wanted and stderr is a terminal.
    // stdoutClosed: stdout was closed at start, so writing to it fails.
    // Messages start with "program: ".
    Console(std::string program, bool progressWanted, bool stdoutClosed);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Queues one whole output line. Lines go out whole, in writes of at most
    // PIPE_BUF bytes where they fit, so that processes sharing a pipe never
    // split each other's lines. Throws WriteFailed.
    void Out(std::string_view line);

    // Writes "program: message" on stderr, after what stdout already holds.
    void Error(std::string_view message);

    // Called while the named item is being digested: sends the results so
    // far on their way once it takes a while, and draws or redraws its
    // progress once it has been reading for a second. Throws WriteFailed.
    void Waiting(const std::string& name, const Progress& progress);

    // Sends queued results. Throws WriteFailed.
    void Flush();

    // Flushes stdout and erases the progress line; false (after saying so)
    // when writing failed.
    bool Close();

private:
    void Erase();
    void Draw(const std::string& name, const Progress& progress, std::int64_t now);

    std::string program_;
    bool progressEnabled_;
    bool stdoutClosed_;
    bool failed_ = false;
    std::atomic<bool> progressShown_{false};                    // a progress line is on the screen
    std::unique_ptr<sys::EraseOnFatalSignals> eraseOnSignals_;  // while progress may be drawn; reads progressShown_
    std::string pending_;
    std::int64_t lastDrawNs_ = 0;
};

// Writes text to stdout at once (--help, --version); false after reporting a
// write error.
bool WriteOutNow(std::string_view program, std::string_view text, bool stdoutClosed);

}  // namespace mdsum
