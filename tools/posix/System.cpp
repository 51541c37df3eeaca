// The POSIX implementation of tools/System.h.
#include "tools/System.h"

#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

namespace mdsum::sys {
namespace {

// Whether a progress line is on the screen, for the signal handler.
std::atomic<bool> progressShown{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kFatalSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Takes the cursor back to the start of the line and clears it.
constexpr char kEraseLine[] = "\r\033[K";

extern "C" void EraseAndDie(int signal)
{
    // A failed erase changes nothing: the signal ends mdsum either way. (The
    // test keeps fortified libc's unused-result warning quiet, as a cast to
    // void does not.)
    if (progressShown.exchange(false) && ::write(STDERR_FILENO, kEraseLine, sizeof kEraseLine - 1) < 0) {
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

// Reads exactly size bytes at offset; false when the file holds fewer.
bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Whether [offset, offset + count * each) lies within size bytes.
bool Within(std::uint64_t offset, std::uint64_t count, std::uint64_t each, std::uint64_t size)
{
    return offset <= size && (each == 0 || count <= (size - offset) / each);
}

// An ELF file's headers against its length: the program headers, every
// segment's bytes and the section headers must all lie within the file, or
// the loader would map pages past its end and die touching them.
template <typename Ehdr, typename Phdr>
bool ElfCoversHeaders(int fd, std::uint64_t size, std::string& error)
{
    Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0)) {
        error = "file too short for an ELF header";
        return false;
    }
    if (eh.e_phentsize != sizeof(Phdr) || !Within(eh.e_phoff, eh.e_phnum, sizeof(Phdr), size)) {
        error = "file cut short: its program headers lie past its end";
        return false;
    }
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + i * sizeof(Phdr)) || !Within(ph.p_offset, 1, ph.p_filesz, size)) {
            error = "file cut short: a segment lies past its end";
            return false;
        }
    }
    if (eh.e_shnum != 0 && !Within(eh.e_shoff, eh.e_shnum, eh.e_shentsize, size)) {
        error = "file cut short: its section headers lie past its end";
        return false;
    }
    return true;
}

// Whether the file at path holds all that its ELF headers describe. A file
// that is no native ELF object passes, for the loader to refuse in its own words.
bool CoversItsHeaders(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    bool ok = true;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, ident, sizeof ident, 0) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            ok = ElfCoversHeaders<Elf64_Ehdr, Elf64_Phdr>(fd, size, error);
        else if (ident[EI_CLASS] == ELFCLASS32)
            ok = ElfCoversHeaders<Elf32_Ehdr, Elf32_Phdr>(fd, size, error);
    }
    ::close(fd);
    if (!ok)
        error = path + ": " + error;
    return ok;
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

bool ExchangeProgressShown(bool shown) noexcept
{
    return progressShown.exchange(shown);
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

std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv, argv + argc};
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

bool HasDirectory(const std::string& path) noexcept
{
    return path.find('/') != std::string::npos;
}

bool PluginFileName(const std::string& name, std::string& native, std::string& /*reason*/)
{
    native = name;
    return true;
}

bool PathExists(const std::string& path) noexcept
{
    return ::access(path.c_str(), F_OK) == 0;
}

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error)
{
    // A bare name is the loader's to find; a file named is checked first.
    if (path.find('/') != std::string::npos && !CoversItsHeaders(path, error))
        return nullptr;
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
