// The service for C++: an owning digest object, algorithms and result codes
// as enumerations, digests as bytes, and a file digest in one call. Beside
// the functions of CryptoAPI.h, which it is built on and which stay as they
// are. Only out-of-memory is thrown (std::bad_alloc), and std::invalid_argument
// by TDigest::Create for a value that names no algorithm.
//
//   TDigest md5 = TDigest::Create(TAlgorithm::MD5);
//   md5.Update("abc");
//   std::string text = md5.FinalHex();   // 900150983cd24fb0d6963f7d28e17f72
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "service/Algorithms.h"  // TAlgorithm
#include "service/CryptoAPI.h"

namespace CryptoAPI {

enum class TResult : std::int32_t {
    Ok = HASH_OK,
    Algorithm = HASH_ERR_ALGORITHM,
    NoContext = HASH_ERR_NO_CONTEXT,
    NotStarted = HASH_ERR_NOT_STARTED,
    Read = HASH_ERR_READ,
    Open = HASH_ERR_OPEN,
};

// A short text for a result ("success", "unsupported algorithm", ...); for a
// code that is no result, "unknown result code".
[[nodiscard]] const char* ResultText(TResult result) noexcept;
[[nodiscard]] const char* ResultText(std::int32_t code) noexcept;

// The algorithm's name as tagged digest lines show it ("MD5"); null for a
// value that names no algorithm.
[[nodiscard]] const char* AlgorithmName(TAlgorithm algorithm) noexcept;

// The digest bytes of every algorithm the service knows.
using TDigestBytes = std::array<std::uint8_t, 16>;

// The digest text of bytes: two lowercase hex digits per byte, high nibble
// first, as HashFinal writes it.
[[nodiscard]] std::string ToHexString(std::span<const std::uint8_t> bytes);

// A value, or the result that tells why there is none.
template <class T>
class [[nodiscard]] TOutcome {
public:
    // Both implicit, so that a function returns its value or its failure as
    // it is. A failure is never TResult::Ok.
    TOutcome(T value) : value_(std::move(value)), result_(TResult::Ok) {}
    TOutcome(TResult failure) : result_(failure) {}

    bool HasValue() const noexcept { return value_.has_value(); }
    explicit operator bool() const noexcept { return HasValue(); }
    // TResult::Ok with a value, else the failure.
    TResult Result() const noexcept { return result_; }
    const char* ErrorText() const noexcept { return ResultText(result_); }

    // The value; std::bad_optional_access when there is none.
    T& Value() & { return value_.value(); }
    const T& Value() const& { return value_.value(); }
    T&& Value() && { return std::move(value_.value()); }
    T& operator*() & { return Value(); }
    const T& operator*() const& { return Value(); }
    T* operator->() { return &Value(); }
    const T* operator->() const { return &Value(); }

private:
    std::optional<T> value_;
    TResult result_;
};

// One running digest that owns its engine state: destroying it releases the
// state, whether or not it was finished. A copy duplicates the state, so a
// common prefix can be digested once and the copies finished apart; each
// then goes on alone. A digest moved from starts afresh, with the same
// algorithm, when it is used again.
class TDigest {
public:
    // std::invalid_argument for a value that names no algorithm.
    [[nodiscard]] static TDigest Create(TAlgorithm algorithm);
    // The algorithm whose name is name in any ASCII case ("md5");
    // TResult::Algorithm when none has it.
    [[nodiscard]] static TOutcome<TDigest> Create(std::string_view name);

    TDigest(TDigest&& other) noexcept;
    TDigest& operator=(TDigest&& other) noexcept;
    // Out of memory throws std::bad_alloc, and an assignment that throws
    // leaves the digest as it was.
    TDigest(const TDigest& other);
    TDigest& operator=(const TDigest& other);
    ~TDigest();

    TAlgorithm Algorithm() const noexcept { return static_cast<TAlgorithm>(ctx_.AlgorithmId); }

    // Feeds bytes of any length.
    void Update(std::span<const std::byte> data);
    void Update(std::string_view text);

    // The digest of everything fed since the start (or the last Final or
    // Reset); the digest then starts over, empty.
    [[nodiscard]] TDigestBytes Final();
    // The same, as digest text.
    [[nodiscard]] std::string FinalHex();

    // Drops what was fed and starts over, empty.
    void Reset();

private:
    explicit TDigest(std::int32_t id);
    // Starts the engine state if the digest holds none (moved from).
    void Ensure();

    THashContext ctx_;
};

// The digest of the whole file: opened once and read to its end, so an empty
// file gives the empty message's digest (unlike HashFile, which refuses it).
// TResult::Open when the file does not open (missing, a directory, FIFO or
// device, a path holding a NUL), TResult::Read when a read fails,
// TResult::Algorithm for a value that names no algorithm.
[[nodiscard]] TOutcome<TDigestBytes> DigestFile(TAlgorithm algorithm, const std::string& path);

}  // namespace CryptoAPI
