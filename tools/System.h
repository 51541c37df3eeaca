// What mdsum needs of the operating system beyond the file layer: the
// standard streams, the terminal, fatal signals, the descriptor limit, its
// own place on disk, loading a shared library and the command line. One
// implementation per system (tools/posix/System.cpp, tools/win32/System.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

// Descriptors that mdsum may still open, besides those open now and a few
// kept for lists and the plug-in; 0 when there is no limit.
std::uint64_t DescriptorRoom() noexcept;

// The command line's arguments, argv[0] first: as given on POSIX; on
// Windows read from the UTF-16 command line and given in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// The directory that holds the running mdsum, with its trailing separator;
// empty when the system does not say.
std::string ExecutableDir();

// Whether a path names a directory as well as a file ("dir/MD2.so"), not a
// bare file name.
bool HasDirectory(const std::string& path) noexcept;

// The name a plug-in's GetHash is given for mdsum's name of a file: the same
// bytes on POSIX; on Windows the name in the ANSI code page, in which the
// host passes names. False with the reason when the name has no such form.
bool PluginFileName(const std::string& name, std::string& native, std::string& reason);

// Whether path names something that exists.
bool PathExists(const std::string& path) noexcept;

// A shared library, loaded for as long as the object lives.
class Library {
public:
    virtual ~Library() = default;
    // The address of an exported symbol; null when there is none.
    virtual void* Symbol(const char* name) const noexcept = 0;
};

// Loads the library at path (on POSIX a bare name as the system loader
// finds it; on Windows never a bare name, which would be looked for in the
// current directory too). A file named by its path is first checked to hold
// all that its headers describe, so that a file cut short is refused rather
// than mapped past its end. On failure returns null with the reason in error.
std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error);

}  // namespace mdsum::sys
