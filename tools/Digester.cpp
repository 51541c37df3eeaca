#include "tools/Digester.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/FileIO.h"
#include "service/CryptoAPI.h"
#include "service/HashBatch.h"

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

// An open file read to its end in chunks, through one buffer that a chunk
// stays in until the next read. A regular file is measured on the same
// handle before and after: a change of size means the bytes read are no one
// version of the file. Its reported size is not trusted to be its length
// (procfs and sysfs files yield more or less than it).
class FileReading {
public:
    FileReading(Platform::FileHandle file, const Platform::FileInfo& info, Progress& progress)
        : file_(file), info_(info), progress_(progress)
    {
        const bool regular = info.kind == Platform::FileKind::Regular;
        if (regular) {
            Platform::FileAdviseSequential(file);
            progress.total = static_cast<std::uint64_t>(info.size);
        }
        // A small file needs no large buffer: one byte more than its size
        // sees the end. A stream, or a file whose size says nothing
        // (procfs), starts small and takes the full buffer once a read fills
        // the small one, so that /dev/null or a short pipe costs no large
        // allocation.
        capacity_ = regular && info.size > 0 && info.size < kReadBytes ? static_cast<std::uint32_t>(info.size) + 1
                  : regular && info.size > 0                           ? kReadBytes
                                                                       : kFirstStreamRead;
        buffer_.reset(Allocate(capacity_));
        progress.startedNs = NowNs();
    }

    // Reads the next chunk into Data(): got is 0 at the end. On failure
    // returns false with the reason.
    bool Next(std::uint32_t& got, std::string& reason)
    {
        if (grow_) {
            capacity_ = kReadBytes;
            buffer_.reset(Allocate(capacity_));
            grow_ = false;
        }
        got = 0;
        int err = 0;
        if (!Platform::FileReadAny(file_, buffer_.get(), capacity_, &got, &err)) {
            reason = ErrorText(err);
            return false;
        }
        progress_.done += got;
        grow_ = got == capacity_ && capacity_ < kReadBytes;
        return true;
    }

    const unsigned char* Data() const { return buffer_.get(); }

    // After the end: whether what was read is the file as it was opened;
    // if not, sets the reason.
    bool Unchanged(std::string& reason) const
    {
        if (info_.kind != Platform::FileKind::Regular)
            return true;
        Platform::FileInfo after;
        int err = 0;
        if (!Platform::FileDescribe(file_, &after, &err)) {
            reason = ErrorText(err);
            return false;
        }
        if (after.size != info_.size) {
            reason = ChangedSize(info_.size, after.size);
            return false;
        }
        return true;
    }

private:
    Platform::FileHandle file_;
    Platform::FileInfo info_;
    Progress& progress_;
    std::unique_ptr<unsigned char, AlignedDelete> buffer_;
    std::uint32_t capacity_ = 0;
    bool grow_ = false;
};

// Reads an open file to its end into a digest.
Outcome DigestHandle(Platform::FileHandle file, const Platform::FileInfo& info, std::int32_t id, Progress& progress,
                     const std::function<void()>& tick)
{
    FileReading reading(file, info, progress);
    Context digest(id);
    std::string reason;
    for (std::uint32_t got = 0;;) {
        if (!reading.Next(got, reason))
            return Failure(std::move(reason));
        if (got == 0)
            break;
        HashUpdate(&digest.ctx, reading.Data(), got);
        if (tick)
            tick();
    }
    if (!reading.Unchanged(reason))
        return Failure(std::move(reason));
    std::string text;
    HashFinal(&digest.ctx, text);
    return Success(std::move(text));
}

// One lane of DigestMany: the file it reads and how far it has got.
struct Lane {
    std::size_t item = 0;
    Platform::FileHandle file = Platform::INVALID_FILE;
    std::unique_ptr<FileReading> reading;  // null while the lane is free

    Lane() = default;
    Lane(const Lane&) = delete;
    Lane& operator=(const Lane&) = delete;
    ~Lane() { Release(); }

    void Release() noexcept
    {
        reading.reset();
        if (file != Platform::INVALID_FILE)
            Platform::FileClose(file);
        file = Platform::INVALID_FILE;
    }
};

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

    unsigned Lanes() const override { return id_ == HASH_MD2 ? HASH_BATCH_LANES : 1; }

    void DigestMany(const Items& items, unsigned lanes) const override;

private:
    std::int32_t id_;
    std::string name_;
    bool stdinClosed_;
    mutable std::mutex stdinMutex_;
};

// MD2 digests of several files at once through the service's batch: each
// lane reads its own file into its own buffer, which the batch digests in
// place, and a lane whose file has ended takes the next file at once.
void ServiceDigester::DigestMany(const Items& items, unsigned lanes) const
{
    lanes = std::min(Lanes(), lanes);
    if (lanes < 2)
        return Digester::DigestMany(items, 1);
    // A lone file takes the single-lane path: claim two before opening any.
    std::size_t claimed[2];
    if (!items.take(claimed[0]))
        return;
    if (!items.take(claimed[1])) {
        items.done(claimed[0], Digest(items.path(claimed[0]), items.progress(claimed[0]), items.tick));
        return;
    }
    std::size_t used = 0;
    const auto claim = [&](std::size_t& i) {
        if (used < 2) {
            i = claimed[used++];
            return true;
        }
        return items.take(i);
    };

    THashBatch batch(lanes);
    Lane slots[HASH_BATCH_MAX_LANES];
    unsigned busy = 0;

    // Frees the lane and hands its file's outcome back.
    const auto end = [&](int lane, Outcome&& out) {
        Lane& slot = slots[lane];
        if (batch.Busy(lane))
            batch.Cancel(lane);
        slot.Release();
        --busy;
        items.done(slot.item, std::move(out));
    };

    // Reads the lane's next chunk and feeds it, or at the end of its file
    // finishes the lane; an error ends it.
    const auto advance = [&](int lane) {
        Lane& slot = slots[lane];
        Outcome out;
        try {
            std::uint32_t got = 0;
            std::string reason;
            if (!slot.reading->Next(got, reason)) {
                out = Failure(std::move(reason));
            } else if (got != 0) {
                batch.Feed(lane, slot.reading->Data(), got);
                if (items.tick)
                    items.tick();
                return;
            } else if (!slot.reading->Unchanged(reason)) {
                out = Failure(std::move(reason));
            } else {
                std::string text;
                batch.Finish(lane, text);
                out = Success(std::move(text));
            }
        } catch (const std::bad_alloc&) {
            out = Failure("memory exhausted");
        }
        end(lane, std::move(out));
    };

    // Opens the file into a free lane and reads its first chunk; an open
    // that fails is the file's outcome.
    const auto start = [&](std::size_t item) {
        const std::string& path = items.path(item);
        if (path == "-") {
            items.done(item, Digest(path, items.progress(item), items.tick));
            return;
        }
        Platform::FileInfo info;
        int err = 0;
        const Platform::FileHandle file = Platform::FileOpenAny(path.c_str(), &info, &err);
        if (file == Platform::INVALID_FILE) {
            Outcome out;
            try {
                out = Failure(ErrorText(err), err == ENOENT);
            } catch (const std::bad_alloc&) {
                out.reason = "memory exhausted";
            }
            items.done(item, std::move(out));
            return;
        }
        const int lane = batch.Start();
        Lane& slot = slots[lane];
        slot.item = item;
        slot.file = file;
        ++busy;
        try {
            slot.reading = std::make_unique<FileReading>(file, info, items.progress(item));
        } catch (const std::bad_alloc&) {
            end(lane, Failure("memory exhausted"));
            return;
        }
        advance(lane);
    };

    for (bool more = true;;) {
        for (unsigned lane = 0; lane < batch.Lanes(); ++lane)
            if (slots[lane].reading != nullptr && batch.Pending(static_cast<int>(lane)) == 0)
                advance(static_cast<int>(lane));
        for (std::size_t item; more && busy < batch.Lanes();)
            if ((more = claim(item)))
                start(item);
        if (busy == 0)
            return;
        batch.Run();
    }
}

// What a path names, for the plug-in's failures, which say nothing of why.
struct Probe {
    enum Kind { kError, kRegular, kOther } kind = kError;
    int error = 0;
    std::int64_t size = 0;
    bool unsized = false;  // regular, measures 0, yet has bytes (procfs, sysfs)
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
    probe.kind = info.kind == Platform::FileKind::Regular ? Probe::kRegular : Probe::kOther;
    probe.size = info.size;
    if (probe.kind == Probe::kRegular && probe.size == 0) {
        char byte;
        std::uint32_t got = 0;
        int error = 0;
        probe.unsized = Platform::FileReadAny(file, &byte, 1, &got, &error) && got == 1;
    }
    Platform::FileClose(file);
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
                    return Failure(after.unsized ? "the system gives its size as 0: the plug-in gives no digest for it"
                                                 : "empty file: the plug-in gives no digest for it");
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

// A bare name is a plug-in installed with mdsum (beside it in the build tree,
// in MDSUM_PLUGIN_RELDIR relative to it once installed or unpacked) before it
// is anything the system's loader would find.
std::string ResolvePluginPath(const std::string& path)
{
    if (path.find('/') != std::string::npos)
        return path;
    const std::string dir = ExecutableDir();
    if (!dir.empty()) {
        for (const std::string& candidate : {dir + path, dir + MDSUM_PLUGIN_RELDIR "/" + path})
            if (::access(candidate.c_str(), F_OK) == 0)
                return candidate;
    }
    return path;
}

}  // namespace

void Digester::DigestMany(const Items& items, unsigned /*lanes*/) const
{
    for (std::size_t i; items.take(i);)
        items.done(i, Digest(items.path(i), items.progress(i), items.tick));
}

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
