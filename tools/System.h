// What mdsum needs of the operating system beyond the file layer: the
// standard streams, the terminal, fatal signals, the descriptor limit, its
// own place on disk and loading a shared library. One implementation per
// system (tools/posix/System.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
// which they were.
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

// Takes the cursor back to the start of the line and clears it.
inline constexpr std::string_view kEraseLine = "\r\033[K";

// While it lives, an interrupt, termination or hang-up signal first erases
// the progress line, when one is shown (ExchangeProgressShown), and then
// ends mdsum as the signal would have. Signals ignored when mdsum started
// stay ignored. Whether a line is shown is the one state a handler reads.
class EraseOnFatalSignals {
public:
    EraseOnFatalSignals() noexcept;
    ~EraseOnFatalSignals();
    EraseOnFatalSignals(const EraseOnFatalSignals&) = delete;
    EraseOnFatalSignals& operator=(const EraseOnFatalSignals&) = delete;

private:
    bool handled_[3] = {};  // which signals this object handles
};
// Records whether a progress line is shown; returns whether one was.
bool ExchangeProgressShown(bool shown) noexcept;

// The processors mdsum may run on (its affinity mask, which taskset and
// container limits narrow), at least 1.
unsigned UsableCores() noexcept;

// Descriptors that mdsum may still open, besides those open now and a few
// kept for lists and the plug-in; 0 when there is no limit.
std::uint64_t DescriptorRoom() noexcept;

// The directory that holds the running mdsum, with its trailing separator;
// empty when the system does not say.
std::string ExecutableDir();

// Whether path names something that exists.
bool PathExists(const std::string& path) noexcept;

// A shared library, loaded for as long as the object lives.
class Library {
public:
    virtual ~Library() = default;
    // The address of an exported symbol; null when there is none.
    virtual void* Symbol(const char* name) const noexcept = 0;
};

// Loads the library at path (a bare name as the system loader finds it). On
// failure returns null with the loader's reason in error.
std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error);

}  // namespace mdsum::sys
