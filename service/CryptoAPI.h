// CryptoAPI: digests of memory and of files with MD2, MD4 or MD5, chosen by id.
// Every outcome is a result code; only out-of-memory propagates (std::bad_alloc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace CryptoAPI {

// Algorithm ids. Every other value, 0 included, is unsupported.
inline constexpr std::int32_t HASH_MD2 = 0x101;
inline constexpr std::int32_t HASH_MD4 = 0x102;
inline constexpr std::int32_t HASH_MD5 = 0x103;

// The name of a supported id as tagged digest lines show it ("MD2", "MD4",
// "MD5"); null for any other id.
const char* AlgorithmName(std::int32_t id) noexcept;

// The id whose name is name, compared without regard to ASCII case ("md5"
// and "MD5" give HASH_MD5); 0 when no algorithm has that name.
std::int32_t AlgorithmByName(std::string_view name) noexcept;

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

// The order of checks; the first that fails gives the result, and callers
// rely on these results, so the order differs between the three:
//   HashInit    null context (NO_CONTEXT); [a held engine state is released];
//               unsupported id (ALGORITHM).
//   HashUpdate  null context (NO_CONTEXT); no engine state (NOT_STARTED);
//               unsupported id (ALGORITHM).
//   HashFinal   null context (NO_CONTEXT); unsupported id (ALGORITHM);
//               no engine state (NOT_STARTED).
// So on a cleared context (id 0), and after a refused HashInit, HashUpdate
// gives NOT_STARTED and HashFinal ALGORITHM. The service never leaves an
// engine state under an unsupported id, so HashUpdate's ALGORITHM is seen only
// for a context changed by hand; neither it nor HashFinal touches that state.

// Starts a digest. Stores id even when it is refused. A context that still
// holds an engine state has that state released first.
std::int32_t HashInit(THashContext* ctx, std::int32_t id);

// Feeds count bytes; a count of 0 reads nothing.
std::int32_t HashUpdate(THashContext* ctx, const void* data, std::uint32_t count) noexcept;

// Finishes: replaces text with the digest text and releases the engine state.
// On any other result text is untouched; a started context always gives HASH_OK.
std::int32_t HashFinal(THashContext* ctx, std::string& text);

// A path holding a NUL is refused by every file operation below without
// opening anything: the platform's open would see only the part before it.

// The file's length in bytes, or -1 when it does not open or cannot be measured.
std::int64_t GetFileLength(const std::string& path) noexcept;

// The most bytes one read of HashFileRange and HashFile asks for: file data
// passes through one buffer of this size on the stack.
inline constexpr std::uint32_t HASH_FILE_CHUNK = 4096;

// Feeds bytes [from, to) of the file to a started context, reading it in
// chunks of HASH_FILE_CHUNK bytes; true when all were fed. A context that is null or
// holds no engine state (cleared, refused at its start, finished) gives false
// and nothing is opened. A read of 0 bytes (the end of the file) gives false
// even when the range is already complete, so an empty range (from == to)
// succeeds, with nothing fed, only where a read still yields a byte. to < from,
// a failed open, seek or read and an end of file before to give false; a
// failed range may already have fed part of its bytes, so the caller discards
// that digest, as HashFile does.
bool HashFileRange(THashContext* ctx, const std::string& path, std::uint64_t from, std::uint64_t to) noexcept;

// Puts the digest text of the whole file into text. One open measures and
// reads the file, so the digest is that of the file that was opened, however
// the path is replaced meanwhile. Returns HASH_OK, HASH_ERR_ALGORITHM,
// HASH_ERR_READ (a file that cannot be read to its measured length, or that
// measures 0 bytes: an empty file, or one such as /proc/version whose size
// says nothing) or HASH_ERR_OPEN (it does not open or cannot be measured).
std::int32_t HashFile(std::int32_t id, const std::string& path, std::string& text);

}  // namespace CryptoAPI
