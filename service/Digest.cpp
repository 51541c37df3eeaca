#include "service/Digest.h"

#include <algorithm>
#include <memory>
#include <stdexcept>

#include "engines/CryptoUtils.h"
#include "platform/FileIO.h"
#include "service/AlgorithmTable.h"

namespace CryptoAPI {

static_assert(std::tuple_size_v<TDigestBytes> == MAX_DIGEST_SIZE);

const char* ResultText(TResult result) noexcept
{
    switch (result) {
    case TResult::Ok: return "success";
    case TResult::Algorithm: return "unsupported algorithm";
    case TResult::NoContext: return "no digest context";
    case TResult::NotStarted: return "digest not started";
    case TResult::Read: return "file could not be read";
    case TResult::Open: return "file could not be opened";
    }
    return "unknown result code";
}

const char* ResultText(std::int32_t code) noexcept
{
    return ResultText(static_cast<TResult>(code));
}

const char* AlgorithmName(TAlgorithm algorithm) noexcept
{
    return AlgorithmName(static_cast<std::int32_t>(algorithm));
}

std::string ToHexString(std::span<const std::uint8_t> bytes)
{
    return CryptoUtils::ToHex(bytes);
}

TDigest::TDigest(std::int32_t id) : ctx_{}
{
    if (HashInit(&ctx_, id) != HASH_OK)
        throw std::invalid_argument("no algorithm has this id");
}

TDigest TDigest::Create(TAlgorithm algorithm)
{
    return TDigest(static_cast<std::int32_t>(algorithm));
}

TOutcome<TDigest> TDigest::Create(std::string_view name)
{
    const TAlgorithmInfo* info = FindAlgorithmByName(name);
    if (info == nullptr)
        return TResult::Algorithm;
    return TDigest(info->Id);
}

TDigest::TDigest(TDigest&& other) noexcept : ctx_(other.ctx_)
{
    other.ctx_.EngineState = nullptr;
}

TDigest::TDigest(const TDigest& other) : ctx_{CopyEngineState(other.ctx_), other.ctx_.AlgorithmId} {}

TDigest& TDigest::operator=(const TDigest& other)
{
    // The copy first, so that a throw changes nothing; so also for itself.
    void* copy = CopyEngineState(other.ctx_);
    ReleaseEngineState(&ctx_);
    ctx_ = {copy, other.ctx_.AlgorithmId};
    return *this;
}

TDigest& TDigest::operator=(TDigest&& other) noexcept
{
    if (this != &other) {
        ReleaseEngineState(&ctx_);
        ctx_ = other.ctx_;
        other.ctx_.EngineState = nullptr;
    }
    return *this;
}

TDigest::~TDigest()
{
    ReleaseEngineState(&ctx_);
}

void TDigest::Ensure()
{
    if (ctx_.EngineState == nullptr)
        HashInit(&ctx_, ctx_.AlgorithmId);  // the id was accepted when the digest was made
}

void TDigest::Update(std::span<const std::byte> data)
{
    // Pieces that fit the engines' 32-bit count.
    constexpr std::size_t kPiece = std::size_t{1} << 31;
    Ensure();
    while (!data.empty()) {
        const std::size_t n = std::min(kPiece, data.size());
        HashUpdate(&ctx_, data.data(), static_cast<std::uint32_t>(n));
        data = data.subspan(n);
    }
}

void TDigest::Update(std::string_view text)
{
    Update(std::as_bytes(std::span<const char>(text.data(), text.size())));
}

TDigestBytes TDigest::Final()
{
    Ensure();
    const TAlgorithmEngine* engine = FindEngine(ctx_.AlgorithmId);
    TDigestBytes digest{};
    // The finish leaves the state zeroed; the start makes it a new, empty digest.
    engine->Finish(ctx_.EngineState, digest.data());
    engine->Start(ctx_.EngineState);
    return digest;
}

std::string TDigest::FinalHex()
{
    const TDigestBytes digest = Final();
    return ToHexString(digest);
}

void TDigest::Reset()
{
    Ensure();
    FindEngine(ctx_.AlgorithmId)->Start(ctx_.EngineState);
}

namespace {

// Larger reads than HashFile's chunks: fewer system calls for large files.
constexpr std::uint32_t kFileReadSize = 64 * 1024;

}  // namespace

TOutcome<TDigestBytes> DigestFile(TAlgorithm algorithm, const std::string& path)
{
    if (FindEngine(static_cast<std::int32_t>(algorithm)) == nullptr)
        return TResult::Algorithm;
    if (path.find('\0') != std::string::npos)
        return TResult::Open;
    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    if (file == Platform::INVALID_FILE)
        return TResult::Open;
    const struct Close {
        Platform::FileHandle file;
        ~Close() { Platform::FileClose(file); }
    } close{file};

    TDigest digest = TDigest::Create(algorithm);
    const std::unique_ptr<std::byte[]> buffer(new std::byte[kFileReadSize]);
    for (;;) {
        std::uint32_t got = 0;
        if (!Platform::FileRead(file, buffer.get(), kFileReadSize, &got))
            return TResult::Read;
        if (got == 0)
            return digest.Final();
        digest.Update(std::span<const std::byte>(buffer.get(), got));
    }
}

}  // namespace CryptoAPI
