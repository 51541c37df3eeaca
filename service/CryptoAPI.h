// CryptoAPI: digests of memory and of files with MD2, MD4 or MD5, chosen by id.
// Every outcome is a result code; only out-of-memory propagates (std::bad_alloc).
#pragma once

#include <cstdint>
#include <string>

namespace CryptoAPI {

// Algorithm ids.
inline constexpr std::int32_t HASH_MD2 = 0x101;
inline constexpr std::int32_t HASH_MD4 = 0x102;
inline constexpr std::int32_t HASH_MD5 = 0x103;

// Result codes.
inline constexpr std::int32_t HASH_OK = 0;
inline constexpr std::int32_t HASH_ERR_ALGORITHM = 1;
inline constexpr std::int32_t HASH_ERR_NO_CONTEXT = 2;
inline constexpr std::int32_t HASH_ERR_NOT_STARTED = 3;
inline constexpr std::int32_t HASH_ERR_READ = 4;
inline constexpr std::int32_t HASH_ERR_OPEN = 5;

// One running digest. Clear it to all zeros before the first HashInit.
struct THashContext {
    void* EngineState;        // TMD2Context or TMDContext, as AlgorithmId says; null when none
    std::int32_t AlgorithmId; // the id given to the last HashInit
};

// Starts a digest. Stores id even when it is refused. A context that still
// holds an engine state has that state released first.
std::int32_t HashInit(THashContext* ctx, std::int32_t id);

// Feeds count bytes; a count of 0 reads nothing.
std::int32_t HashUpdate(THashContext* ctx, const void* data, std::uint32_t count) noexcept;

// Finishes: replaces text with the digest text and releases the engine state.
// On any other result text is untouched.
std::int32_t HashFinal(THashContext* ctx, std::string& text);

// The file's length in bytes, or -1 when it does not open or cannot be measured.
std::int64_t GetFileLength(const std::string& path) noexcept;

// Feeds bytes [from, to) of the file to a started context; true when all were fed.
bool HashFileRange(THashContext* ctx, const std::string& path, std::uint64_t from, std::uint64_t to) noexcept;

// Puts the digest text of the whole file into text. Returns HASH_OK,
// HASH_ERR_ALGORITHM, HASH_ERR_READ (an empty file included) or HASH_ERR_OPEN.
std::int32_t HashFile(std::int32_t id, const std::string& path, std::string& text);

}  // namespace CryptoAPI
