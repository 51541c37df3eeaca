#include "tools/Digester.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/FileIO.h"
#include "service/CryptoAPI.h"

namespace mdsum {
namespace {

using namespace CryptoAPI;

// Each read asks for this much: few system calls, and the page cache's
// read-ahead stays ahead of the digest.
constexpr std::uint32_t kReadBytes = 128u << 10;
constexpr std::size_t kBufferAlign = 4096;

constexpr std::uint32_t kFirstStreamRead = 16u << 10;

// Page-aligned: on this AMD EPYC the kernel's copy into a large buffer that
// starts just past a page boundary (where malloc puts large blocks) took
// four times the system time.
unsigned char* Allocate(std::uint32_t size)
{
    return static_cast<unsigned char*>(::operator new(size, std::align_val_t{kBufferAlign}));
}

struct AlignedDelete {
    void operator()(unsigned char* p) const { ::operator delete(p, std::align_val_t{kBufferAlign}); }
};

std::int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ErrorText(int err)
{
    char text[256];
    Platform::FileErrorText(err, text, sizeof text);
    return text;
}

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

// A running digest whose engine state is released on every way out.
struct Context {
    THashContext ctx{};
    explicit Context(std::int32_t id) { HashInit(&ctx, id); }
    ~Context()
    {
        std::string discard;
        if (ctx.EngineState != nullptr)
            HashFinal(&ctx, discard);
    }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
};

struct HandleGuard {
    Platform::FileHandle file;
    bool close;
    ~HandleGuard()
    {
        if (close)
            Platform::FileClose(file);
    }
};

// Reads an open file to its end into a digest. A regular file is measured on
// the same handle before and after: a change of size means the bytes read
// are no one version of the file. Its reported size is not trusted to be
// its length (procfs and sysfs files yield more or less than it).
Outcome DigestHandle(Platform::FileHandle file, const Platform::FileInfo& info, std::int32_t id, Progress& progress,
                     const std::function<void()>& tick)
{
    const bool regular = info.kind == Platform::FileKind::Regular;
    if (regular) {
        Platform::FileAdviseSequential(file);
        progress.total = static_cast<std::uint64_t>(info.size);
    }
    // A small file needs no large buffer: one byte more than its size sees
    // the end. A stream, or a file whose size says nothing (procfs), starts
    // small and takes the full buffer once a read fills the small one, so
    // that /dev/null or a short pipe costs no large allocation.
    std::uint32_t capacity = regular && info.size > 0 && info.size < kReadBytes
                               ? static_cast<std::uint32_t>(info.size) + 1
                           : regular && info.size > 0 ? kReadBytes
                                                      : kFirstStreamRead;
    std::unique_ptr<unsigned char, AlignedDelete> buffer(Allocate(capacity));
    Context digest(id);
    progress.startedNs = NowNs();
    for (;;) {
        std::uint32_t got = 0;
        int err = 0;
        if (!Platform::FileReadAny(file, buffer.get(), capacity, &got, &err))
            return Failure(ErrorText(err));
        if (got == 0)
            break;
        HashUpdate(&digest.ctx, buffer.get(), got);
        progress.done += got;
        if (got == capacity && capacity < kReadBytes) {
            capacity = kReadBytes;
            buffer.reset(Allocate(capacity));
        }
        if (tick)
            tick();
    }
    if (regular) {
        Platform::FileInfo after;
        int err = 0;
        if (!Platform::FileDescribe(file, &after, &err))
            return Failure(ErrorText(err));
        if (after.size != info.size)
            return Failure(ChangedSize(info.size, after.size));
    }
    std::string text;
    HashFinal(&digest.ctx, text);
    return Success(std::move(text));
}

class ServiceDigester final : public Digester {
public:
    ServiceDigester(std::int32_t id, bool stdinClosed)
        : id_(id), name_(AlgorithmName(id)), stdinClosed_(stdinClosed)
    {
    }

    const std::string& Name() const override { return name_; }
    std::size_t DigestLength() const override { return 32; }

    Outcome Digest(const std::string& path, Progress& progress, const std::function<void()>& tick) const override
    {
        try {
            Platform::FileInfo info;
            int err = 0;
            if (path == "-") {
                if (stdinClosed_)
                    return Failure(ErrorText(EBADF));
                // Two "-" operands share one standard input: read it one at a time.
                const std::lock_guard<std::mutex> lock(stdinMutex_);
                if (!Platform::FileDescribe(STDIN_FILENO, &info, &err))
                    return Failure(ErrorText(err));
                // Read from where it stands, so a second "-" gets the rest.
                info.kind = Platform::FileKind::Stream;
                return DigestHandle(STDIN_FILENO, info, id_, progress, tick);
            }
            const Platform::FileHandle file = Platform::FileOpenAny(path.c_str(), &info, &err);
            if (file == Platform::INVALID_FILE)
                return Failure(ErrorText(err), err == ENOENT);
            const HandleGuard guard{file, true};
            return DigestHandle(file, info, id_, progress, tick);
        } catch (const std::bad_alloc&) {
            return Failure("memory exhausted");
        }
    }

private:
    std::int32_t id_;
    std::string name_;
    bool stdinClosed_;
    mutable std::mutex stdinMutex_;
};

// What a path names, for the plug-in's failures, which say nothing of why.
struct Probe {
    enum Kind { kError, kRegular, kOther } kind = kError;
    int error = 0;
    std::int64_t size = 0;
};

Probe ProbePath(const char* path)
{
    Probe probe;
    // Never open a stream just to look at it: a FIFO's waiting writer would
    // wake, and its data then has no reader.
    if (Platform::PathIsStream(path)) {
        probe.kind = Probe::kOther;
        return probe;
    }
    Platform::FileInfo info;
    const Platform::FileHandle file = Platform::FileOpenAny(path, &info, &probe.error);
    if (file == Platform::INVALID_FILE)
        return probe;
    Platform::FileClose(file);
    probe.kind = info.kind == Platform::FileKind::Regular ? Probe::kRegular : Probe::kOther;
    probe.size = info.size;
    return probe;
}

Outcome ProbeFailure(const char* path, const char* fallback)
{
    const Probe probe = ProbePath(path);
    if (probe.kind == Probe::kError)
        return Failure(ErrorText(probe.error), probe.error == ENOENT);
    return Failure(fallback);
}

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
    Outcome Digest(const std::string& path, Progress& /*progress*/,
                   const std::function<void()>& /*tick*/) const override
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

bool IsStream(const std::string& path)
{
    return path == "-" || Platform::PathIsStream(path.c_str());
}

std::unique_ptr<Digester> MakeServiceDigester(std::int32_t id, bool stdinClosed)
{
    return std::make_unique<ServiceDigester>(id, stdinClosed);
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
