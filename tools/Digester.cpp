#include "tools/Digester.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "service/CryptoAPI.h"

namespace mdsum {
namespace {

using namespace CryptoAPI;

// Files longer than this are read in ranges of this size into one context,
// so that progress can be followed; shorter ones go through HashFile whole.
constexpr std::uint64_t kRangeBytes = 1u << 20;
constexpr std::size_t kStreamChunk = 64u << 10;

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// strerror's text, safely from any thread (GNU strerror_r).
std::string ErrorText(int err)
{
    char buffer[256];
    return ::strerror_r(err, buffer, sizeof buffer);
}

// Closes a descriptor on every way out of a scope.
struct FdGuard {
    int fd;
    ~FdGuard() { ::close(fd); }
};

Outcome Failure(std::string reason, bool missing = false)
{
    Outcome out;
    out.reason = std::move(reason);
    out.missing = missing;
    return out;
}

Outcome Success(std::string digest)
{
    Outcome out;
    out.ok = true;
    out.digest = std::move(digest);
    return out;
}

std::string ChangedSize(std::int64_t before, std::int64_t after)
{
    if (after < 0)
        return "file vanished while it was read";
    return "file changed size while it was read (" + std::to_string(before) + " bytes, then " +
           std::to_string(after) + ")";
}

// What a path names, found the way the service's own open would see it.
struct Probe {
    enum Kind { kError, kDirectory, kRegular, kOther } kind = kError;
    int error = 0;
    std::int64_t size = 0;
};

Probe ProbePath(const char* path)
{
    Probe probe;
    // Never open a FIFO just to look at it: that would wake a waiting writer
    // whose data then has no reader.
    struct stat named;
    if (::stat(path, &named) == 0 && S_ISFIFO(named.st_mode)) {
        probe.kind = Probe::kOther;
        return probe;
    }
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        probe.error = errno;
        return probe;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        probe.error = errno;
    } else if (S_ISDIR(st.st_mode)) {
        probe.kind = Probe::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
        probe.kind = Probe::kRegular;
        probe.size = st.st_size;
    } else {
        probe.kind = Probe::kOther;
    }
    ::close(fd);
    return probe;
}

Outcome ProbeFailure(const char* path, const char* fallback)
{
    const Probe probe = ProbePath(path);
    switch (probe.kind) {
    case Probe::kError: return Failure(ErrorText(probe.error), probe.error == ENOENT);
    case Probe::kDirectory: return Failure(ErrorText(EISDIR));
    default: return Failure(fallback);
    }
}

// Digests whatever a descriptor gives until its end: standard input, pipes, devices.
Outcome DigestStream(int fd, std::int32_t id, Progress& progress)
{
    THashContext ctx{};
    HashInit(&ctx, id);
    progress.startedNs = NowNs();
    std::vector<unsigned char> buffer(kStreamChunk);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            std::string discard;
            HashFinal(&ctx, discard);  // releases the engine state
            return Failure(ErrorText(err));
        }
        if (n == 0)
            break;
        HashUpdate(&ctx, buffer.data(), static_cast<std::uint32_t>(n));
        progress.done += static_cast<std::uint64_t>(n);
    }
    std::string digest;
    HashFinal(&ctx, digest);
    return Success(std::move(digest));
}

class ServiceDigester final : public Digester {
public:
    explicit ServiceDigester(std::int32_t id)
        : id_(id), name_(AlgorithmName(id))
    {
    }

    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return 32; }

    Outcome Digest(const std::string& path, Progress& progress) const override
    {
        try {
            if (path == "-") {
                // Two "-" operands share one standard input: read it one at a time.
                const std::lock_guard<std::mutex> lock(stdinMutex_);
                return DigestStream(STDIN_FILENO, id_, progress);
            }
            // A FIFO goes straight to one reading open, so no probe wakes its writer.
            struct stat named;
            if (::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode))
                return DigestUnmeasured(path, progress);
            const std::int64_t length = GetFileLength(path);
            if (length < 0)
                return DigestUnmeasured(path, progress);
            return DigestRegular(path, length, progress);
        } catch (const std::bad_alloc&) {
            return Failure("memory exhausted");
        }
    }

private:
    Outcome DigestRegular(const std::string& path, std::int64_t length, Progress& progress) const
    {
        const auto total = static_cast<std::uint64_t>(length);
        progress.total = total;
        progress.startedNs = NowNs();
        std::string digest;
        if (total == 0) {
            // The service has no digest for an empty file; the empty message has one.
            THashContext ctx{};
            HashInit(&ctx, id_);
            HashFinal(&ctx, digest);
        } else if (total <= kRangeBytes) {
            errno = 0;
            const std::int32_t rc = HashFile(id_, path, digest);
            if (rc == HASH_ERR_OPEN)
                return ProbeFailure(path.c_str(), "cannot be opened any more");
            if (rc != HASH_OK)
                return ReadFailure(path, length, errno);
        } else {
            THashContext ctx{};
            HashInit(&ctx, id_);
            for (std::uint64_t from = 0; from < total;) {
                const std::uint64_t to = total - from > kRangeBytes ? from + kRangeBytes : total;
                errno = 0;  // a failed read leaves its reason here; a short file leaves 0
                if (!HashFileRange(&ctx, path, from, to)) {
                    const int err = errno;
                    std::string discard;
                    HashFinal(&ctx, discard);  // releases the engine state
                    return ReadFailure(path, length, err);
                }
                from = to;
                progress.done = from;
            }
            HashFinal(&ctx, digest);
        }
        progress.done = total;
        // A file that grew was digested only up to its old length.
        const std::int64_t after = GetFileLength(path);
        if (after != length)
            return Failure(ChangedSize(length, after));
        return Success(std::move(digest));
    }

    // The service read less than the file's length: it shrank, or a read failed.
    static Outcome ReadFailure(const std::string& path, std::int64_t length, int err)
    {
        const std::int64_t after = GetFileLength(path);
        if (after != length)
            return Failure(ChangedSize(length, after));
        return Failure(err != 0 ? ErrorText(err) : "read error");
    }

    // The service opens regular files only; anything else that opens (a FIFO,
    // a device) is read to its end like standard input.
    Outcome DigestUnmeasured(const std::string& path, Progress& progress) const
    {
        const Probe probe = ProbePath(path.c_str());
        switch (probe.kind) {
        case Probe::kError: return Failure(ErrorText(probe.error), probe.error == ENOENT);
        case Probe::kDirectory: return Failure(ErrorText(EISDIR));
        case Probe::kRegular: return Failure("cannot measure its length");
        case Probe::kOther: break;
        }
        // A plain open waits for a FIFO's writer, as any reader of it would.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            const int err = errno;
            return Failure(ErrorText(err), err == ENOENT);
        }
        const FdGuard guard{fd};
        return DigestStream(fd, id_, progress);
    }

    std::int32_t id_;
    std::string name_;
    mutable std::mutex stdinMutex_;
};

using InitFn = std::int32_t (*)(char*, std::uint32_t);
using GetHashFn = std::int32_t (*)(const char*, char*, std::uint32_t);

class PluginDigester final : public Digester {
public:
    PluginDigester(void* handle, GetHashFn getHash, std::string name, std::size_t length)
        : handle_(handle), getHash_(getHash), name_(std::move(name)), length_(length)
    {
    }
    ~PluginDigester() override { ::dlclose(handle_); }
    PluginDigester(const PluginDigester&) = delete;
    PluginDigester& operator=(const PluginDigester&) = delete;

    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return length_; }

    // No progress line: a plug-in says nothing until it is done.
    Outcome Digest(const std::string& path, Progress& /*progress*/) const override
    {
        try {
            if (path == "-")
                return Failure("a plug-in digests named files only, not standard input");
            const Probe before = ProbePath(path.c_str());
            std::vector<char> buffer(length_ + 1);
            const std::int32_t got = getHash_(path.c_str(), buffer.data(), static_cast<std::uint32_t>(length_));
            const Probe after = ProbePath(path.c_str());
            if (before.kind == Probe::kRegular && (after.kind != Probe::kRegular || after.size != before.size))
                return Failure(ChangedSize(before.size, after.kind == Probe::kRegular ? after.size : -1));
            if (got != static_cast<std::int32_t>(length_)) {
                if (after.kind == Probe::kRegular && after.size == 0)
                    return Failure("empty file: the plug-in gives no digest for it");
                if (after.kind == Probe::kOther)
                    return Failure("not a regular file: the plug-in could not digest it");
                return ProbeFailure(path.c_str(), "the plug-in could not digest it");
            }
            return Success(std::string(buffer.data(), length_));
        } catch (const std::bad_alloc&) {
            return Failure("memory exhausted");
        }
    }

private:
    void* handle_;
    GetHashFn getHash_;
    std::string name_;
    std::size_t length_;
};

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

// A bare name is a plug-in installed with mdsum (bin/ and lib/ side by side)
// before it is anything the system's loader would find.
std::string ResolvePluginPath(const std::string& path)
{
    if (path.find('/') != std::string::npos)
        return path;
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        for (const std::string& candidate : {dir + path, dir + "../lib/" + path})
            if (::access(candidate.c_str(), F_OK) == 0)
                return candidate;
    }
    return path;
}

}  // namespace

std::unique_ptr<Digester> MakeServiceDigester(std::int32_t id)
{
    return std::make_unique<ServiceDigester>(id);
}

std::unique_ptr<Digester> LoadPluginDigester(const std::string& path, std::string& error)
{
    const std::string resolved = ResolvePluginPath(path);
    void* handle = ::dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = "cannot load plug-in: " + std::string(why != nullptr ? why : resolved);
        return nullptr;
    }
    const auto init = reinterpret_cast<InitFn>(::dlsym(handle, "Init"));
    const auto getHash = reinterpret_cast<GetHashFn>(::dlsym(handle, "GetHash"));
    if (init == nullptr || getHash == nullptr) {
        ::dlclose(handle);
        error = resolved + ": not a digest plug-in (Init or GetHash missing)";
        return nullptr;
    }
    char name[64] = {};
    const std::int32_t length = init(name, sizeof name - 1);
    name[sizeof name - 1] = '\0';
    if (length <= 0 || length > 1024) {
        ::dlclose(handle);
        error = resolved + ": plug-in " + name + " reports an invalid digest length " + std::to_string(length);
        return nullptr;
    }
    return std::make_unique<PluginDigester>(handle, getHash, name, static_cast<std::size_t>(length));
}

}  // namespace mdsum
