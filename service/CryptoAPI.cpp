#include "service/CryptoAPI.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <span>

#include "engines/CryptoUtils.h"
#include "platform/FileIO.h"
#include "service/AlgorithmTable.h"

namespace CryptoAPI {
namespace {

bool IsStarted(const THashContext* ctx) noexcept
{
    return ctx != nullptr && ctx->EngineState != nullptr && FindEngine(ctx->AlgorithmId) != nullptr;
}

// The platform's open takes a NUL-terminated path: one with a NUL inside
// would name another file, so it is refused before anything is opened.
bool HasNul(const std::string& path) noexcept
{
    return path.find('\0') != std::string::npos;
}

// Closes a file handle on every way out of a scope.
class FileGuard {
public:
    explicit FileGuard(Platform::FileHandle file) noexcept : file_(file) {}
    ~FileGuard() { Platform::FileClose(file_); }
    FileGuard(const FileGuard&) = delete;
    FileGuard& operator=(const FileGuard&) = delete;

private:
    Platform::FileHandle file_;
};

// Feeds bytes [from, to) of an open file to a started context, in chunks of
// up to HASH_FILE_CHUNK. A read of 0 bytes is the end of the file and fails
// the range even when it is already complete, so an empty range succeeds
// only where a read still yields a byte. Bytes read past the range are
// dropped.
bool FeedRange(THashContext* ctx, Platform::FileHandle file, std::uint64_t from, std::uint64_t to) noexcept
{
    if (!Platform::FileSeek(file, from))
        return false;
    if (to < from)
        return false;

    const std::uint64_t rangeLength = to - from;
    std::uint64_t total = 0;
    std::uint8_t buffer[HASH_FILE_CHUNK];
    for (;;) {
        std::uint32_t got = 0;
        if (!Platform::FileRead(file, buffer, HASH_FILE_CHUNK, &got))
            return false;
        if (got == 0)
            return false;
        if (total + got >= rangeLength) {
            HashUpdate(ctx, buffer, static_cast<std::uint32_t>(rangeLength - total));
            return true;
        }
        HashUpdate(ctx, buffer, got);
        total += got;
    }
}

}  // namespace

void ReleaseEngineState(THashContext* ctx) noexcept
{
    ::operator delete(ctx->EngineState);
    ctx->EngineState = nullptr;
}

void* CopyEngineState(const THashContext& ctx)
{
    const TAlgorithmEngine* algorithm = FindEngine(ctx.AlgorithmId);
    if (ctx.EngineState == nullptr || algorithm == nullptr)
        return nullptr;
    void* copy = ::operator new(algorithm->StateSize);
    std::memcpy(copy, ctx.EngineState, algorithm->StateSize);
    return copy;
}

std::int32_t HashInit(THashContext* ctx, std::int32_t id)
{
    if (ctx == nullptr)
        return HASH_ERR_NO_CONTEXT;
    // Starting over a running digest would otherwise lose its state.
    if (ctx->EngineState != nullptr)
        ReleaseEngineState(ctx);
    ctx->AlgorithmId = id;
    const TAlgorithmEngine* algorithm = FindEngine(id);
    if (algorithm == nullptr)
        return HASH_ERR_ALGORITHM;
    ctx->EngineState = ::operator new(algorithm->StateSize);  // uncleared: the start prepares it
    algorithm->Start(ctx->EngineState);
    return HASH_OK;
}

std::int32_t HashUpdate(THashContext* ctx, const void* data, std::uint32_t count) noexcept
{
    if (ctx == nullptr)
        return HASH_ERR_NO_CONTEXT;
    if (ctx->EngineState == nullptr)
        return HASH_ERR_NOT_STARTED;
    const TAlgorithmEngine* algorithm = FindEngine(ctx->AlgorithmId);
    if (algorithm == nullptr)
        return HASH_ERR_ALGORITHM;
    algorithm->Feed(ctx->EngineState, data, count);
    return HASH_OK;
}

std::int32_t HashFinal(THashContext* ctx, std::string& text)
{
    if (ctx == nullptr)
        return HASH_ERR_NO_CONTEXT;
    const TAlgorithmEngine* algorithm = FindEngine(ctx->AlgorithmId);
    if (algorithm == nullptr)
        return HASH_ERR_ALGORITHM;
    if (ctx->EngineState == nullptr)
        return HASH_ERR_NOT_STARTED;

    // The state is released on every way out, also when building the text
    // runs out of memory; the caller's text changes only on success.
    struct Release {
        THashContext* ctx;
        ~Release() { ReleaseEngineState(ctx); }
    } release{ctx};

    std::uint8_t digest[MAX_DIGEST_SIZE];
    algorithm->Finish(ctx->EngineState, digest);
    text = CryptoUtils::ToHex(std::span<const std::uint8_t>(digest, algorithm->Info.DigestSize));
    return HASH_OK;
}

std::int64_t GetFileLength(const std::string& path) noexcept
{
    if (HasNul(path))
        return -1;
    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    if (file == Platform::INVALID_FILE)
        return -1;
    FileGuard guard(file);
    return Platform::FileSize(file);
}

bool HashFileRange(THashContext* ctx, const std::string& path, std::uint64_t from, std::uint64_t to) noexcept
{
    // An unstarted context would take no bytes: nothing is opened or read.
    if (!IsStarted(ctx) || HasNul(path))
        return false;
    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    if (file == Platform::INVALID_FILE)
        return false;
    FileGuard guard(file);
    return FeedRange(ctx, file, from, to);
}

std::int32_t HashFile(std::int32_t id, const std::string& path, std::string& text)
{
    // One handle measures and reads, so what is fed is the one file that was
    // opened, however the path is renamed or replaced meanwhile; on Windows
    // the open also keeps others from writing or replacing the file.
    if (HasNul(path))
        return HASH_ERR_OPEN;
    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    if (file == Platform::INVALID_FILE)
        return HASH_ERR_OPEN;
    FileGuard guard(file);
    const std::int64_t length = Platform::FileSize(file);
    if (length < 0)
        return HASH_ERR_OPEN;

    THashContext ctx{};
    const std::int32_t rc = HashInit(&ctx, id);
    if (rc != HASH_OK)
        return rc;
    // A length of 0 is no proof of an empty file (procfs files measure 0 and
    // yield bytes), and an empty file has no digest here either.
    if (length == 0 || !FeedRange(&ctx, file, 0, static_cast<std::uint64_t>(length))) {
        ReleaseEngineState(&ctx);
        return HASH_ERR_READ;
    }
    return HashFinal(&ctx, text);
}

}  // namespace CryptoAPI
