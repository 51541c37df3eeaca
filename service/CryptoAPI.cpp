#include "service/CryptoAPI.h"

#include <cstddef>
#include <iterator>
#include <new>
#include <type_traits>

#include "engines/CryptoUtils.h"
#include "engines/MD.h"
#include "platform/FileIO.h"

namespace CryptoAPI {
namespace {

constexpr std::uint32_t kChunkSize = 4096;

// One supported algorithm: its id and name, the size of its engine state and
// the engine's start, feed and finish over that state.
struct TAlgorithm {
    std::int32_t Id;
    const char* Name;
    std::size_t StateSize;
    void (*Start)(void* state) noexcept;
    void (*Feed)(void* state, const void* data, std::uint32_t count) noexcept;
    void (*Finish)(void* state, std::uint8_t digest[MD::DIGEST_SIZE]) noexcept;
};

// MD4 and MD5 are the one block frame with their own compression function.
template <MD::TTransformProc Transform>
void MDUpdateWith(MD::TMDContext* ctx, const void* data, std::uint32_t count) noexcept
{
    MD::MDUpdate(ctx, data, count, Transform);
}

template <MD::TTransformProc Transform>
void MDFinalWith(MD::TMDContext* ctx, std::uint8_t digest[MD::DIGEST_SIZE]) noexcept
{
    MD::MDFinal(ctx, Transform, digest);
}

constexpr auto MD4Update = MDUpdateWith<MD::MD4Transform>;
constexpr auto MD4Final = MDFinalWith<MD::MD4Transform>;
constexpr auto MD5Update = MDUpdateWith<MD::MD5Transform>;
constexpr auto MD5Final = MDFinalWith<MD::MD5Transform>;

// A table row for an engine whose operations take a TState*. The state is
// plain memory the engine's start prepares, so it is allocated raw, uncleared,
// and released without its type.
template <class TState, void (*Init)(TState*) noexcept,
          void (*Update)(TState*, const void*, std::uint32_t) noexcept,
          void (*Final)(TState*, std::uint8_t*) noexcept>
consteval TAlgorithm Describe(std::int32_t id, const char* name)
{
    static_assert(std::is_trivial_v<TState> && alignof(TState) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "an engine state is a plain record that ::operator new can hold");
    return {
        id,
        name,
        sizeof(TState),
        [](void* state) noexcept { Init(static_cast<TState*>(state)); },
        [](void* state, const void* data, std::uint32_t count) noexcept {
            Update(static_cast<TState*>(state), data, count);
        },
        [](void* state, std::uint8_t* digest) noexcept { Final(static_cast<TState*>(state), digest); },
    };
}

// Every algorithm the service knows. A new one needs its id in CryptoAPI.h,
// its engine and a row here.
constexpr TAlgorithm kAlgorithms[] = {
    Describe<MD::TMD2Context, MD::MD2Init, MD::MD2Update, MD::MD2Final>(HASH_MD2, "MD2"),
    Describe<MD::TMDContext, MD::MDInit, MD4Update, MD4Final>(HASH_MD4, "MD4"),
    Describe<MD::TMDContext, MD::MDInit, MD5Update, MD5Final>(HASH_MD5, "MD5"),
};

constexpr char LowerAscii(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

// No id is 0 (a cleared context's, and AlgorithmByName's "none"), no name is
// empty, and ids and names, whatever their case, are unique.
consteval bool TableIsSound()
{
    for (std::size_t i = 0; i < std::size(kAlgorithms); ++i) {
        if (kAlgorithms[i].Id == 0 || std::string_view(kAlgorithms[i].Name).empty())
            return false;
        for (std::size_t j = i + 1; j < std::size(kAlgorithms); ++j)
            if (kAlgorithms[i].Id == kAlgorithms[j].Id ||
                EqualIgnoringAsciiCase(kAlgorithms[i].Name, kAlgorithms[j].Name))
                return false;
    }
    return true;
}
static_assert(TableIsSound(), "every algorithm needs its own non-zero id and its own name");

// The row for id; null for an unsupported id.
const TAlgorithm* FindAlgorithm(std::int32_t id) noexcept
{
    for (const TAlgorithm& algorithm : kAlgorithms)
        if (algorithm.Id == id)
            return &algorithm;
    return nullptr;
}

bool IsStarted(const THashContext* ctx) noexcept
{
    return ctx != nullptr && ctx->EngineState != nullptr && FindAlgorithm(ctx->AlgorithmId) != nullptr;
}

// The platform's open takes a NUL-terminated path: one with a NUL inside
// would name another file, so it is refused before anything is opened.
bool HasNul(const std::string& path) noexcept
{
    return path.find('\0') != std::string::npos;
}

// Frees the engine state, whatever its algorithm: every state is raw memory
// from HashInit's ::operator new.
void ReleaseEngineState(THashContext* ctx) noexcept
{
    ::operator delete(ctx->EngineState);
    ctx->EngineState = nullptr;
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
// up to kChunkSize. A read of 0 bytes is the end of the file and fails the
// range even when it is already complete, so an empty range succeeds only
// where a read still yields a byte. Bytes read past the range are dropped.
bool FeedRange(THashContext* ctx, Platform::FileHandle file, std::uint64_t from, std::uint64_t to) noexcept
{
    if (!Platform::FileSeek(file, from))
        return false;
    if (to < from)
        return false;

    const std::uint64_t rangeLength = to - from;
    std::uint64_t total = 0;
    std::uint8_t buffer[kChunkSize];
    for (;;) {
        std::uint32_t got = 0;
        if (!Platform::FileRead(file, buffer, kChunkSize, &got))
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

const char* AlgorithmName(std::int32_t id) noexcept
{
    const TAlgorithm* algorithm = FindAlgorithm(id);
    return algorithm != nullptr ? algorithm->Name : nullptr;
}

std::int32_t AlgorithmByName(std::string_view name) noexcept
{
    for (const TAlgorithm& algorithm : kAlgorithms)
        if (EqualIgnoringAsciiCase(name, algorithm.Name))
            return algorithm.Id;
    return 0;
}

std::int32_t HashInit(THashContext* ctx, std::int32_t id)
{
    if (ctx == nullptr)
        return HASH_ERR_NO_CONTEXT;
    // Starting over a running digest would otherwise lose its state.
    if (ctx->EngineState != nullptr)
        ReleaseEngineState(ctx);
    ctx->AlgorithmId = id;
    const TAlgorithm* algorithm = FindAlgorithm(id);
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
    const TAlgorithm* algorithm = FindAlgorithm(ctx->AlgorithmId);
    if (algorithm == nullptr)
        return HASH_ERR_ALGORITHM;
    algorithm->Feed(ctx->EngineState, data, count);
    return HASH_OK;
}

std::int32_t HashFinal(THashContext* ctx, std::string& text)
{
    if (ctx == nullptr)
        return HASH_ERR_NO_CONTEXT;
    const TAlgorithm* algorithm = FindAlgorithm(ctx->AlgorithmId);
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

    std::uint8_t digest[MD::DIGEST_SIZE];
    algorithm->Finish(ctx->EngineState, digest);
    text = CryptoUtils::ToHex(digest);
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
