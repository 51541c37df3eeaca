// Several digests of one algorithm at once. Each lane of a batch carries one
// message; whole blocks of all lanes that have input go through the
// algorithm's lane kernel together, partial blocks and the finish through the
// single-lane engine. Digest texts are exactly those HashFinal gives for the
// same bytes.
//
// A caller that reads its messages in chunks (files, sockets) drives it so:
//
//   while a lane is busy or a message is waiting:
//       for every busy lane whose input ran out (Pending(lane) == 0):
//           read its message's next chunk and Feed it, or Finish the lane
//           at the message's end (or Cancel it on an error)
//       while a message is waiting and lane = Start() gives a lane:
//           Feed the lane that message's first chunk
//       Run()
//
// Run returns as soon as one lane has used up its input, so a short message
// never holds up the others and a free lane is refilled at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace CryptoAPI {

// Instruction-set levels a batch may use, lowest first; each includes those below.
// AVX512 is AVX-512F, BW and VL (MD2's kernel at that level also needs VBMI;
// without it MD2 runs its AVX2 kernel).
enum class TLaneLevel : std::uint8_t { Portable, SSE2, SSSE3, SSE41, AVX2, AVX512, Best = 0xFF };

// The highest level this processor and operating system run.
TLaneLevel MachineLaneLevel() noexcept;
// "portable", "sse2", "ssse3", "sse4.1", "avx2", "avx512"; "best" for Best.
const char* LaneLevelName(TLaneLevel level) noexcept;

// Not copyable: lanes hold pointers into the caller's buffers. Moving hands
// the lanes over, messages in progress included, and leaves a batch of 0
// lanes. Keeps no global state; one batch serves one thread at a time.
class THashBatch {
public:
    // A batch for algorithm id (HASH_MD2, HASH_MD4, HASH_MD5) through the best lane kernel
    // at or below maxLevel that this machine runs. lanes == 0: as many lanes as that kernel
    // advances at once; otherwise clamped to 1..that count. An unsupported id gives a batch
    // of 0 lanes (Start gives -1). Out of memory throws std::bad_alloc.
    explicit THashBatch(std::int32_t id, unsigned lanes = 0, TLaneLevel maxLevel = TLaneLevel::Best);
    ~THashBatch();
    THashBatch(THashBatch&&) noexcept;
    THashBatch& operator=(THashBatch&&) noexcept;
    THashBatch(const THashBatch&) = delete;
    THashBatch& operator=(const THashBatch&) = delete;

    // The id the batch was made for (0 once moved from).
    std::int32_t Algorithm() const noexcept;
    // The level of the kernel in use.
    TLaneLevel Level() const noexcept;
    unsigned Lanes() const noexcept;

    // Starts a message in a free lane and returns the lane, or -1 when every
    // lane carries a message.
    int Start() noexcept;

    // Gives a lane the next count bytes of its message. They are read where
    // they are, not copied: keep them unchanged until Pending(lane) is 0 or
    // the lane is finished or cancelled. Bytes still pending from an earlier
    // Feed are digested first, so that buffer is free once this returns.
    // HASH_ERR_NO_CONTEXT for a lane outside the batch, HASH_ERR_NOT_STARTED
    // for a lane that carries no message.
    std::int32_t Feed(int lane, const void* data, std::uint32_t count) noexcept;

    // Bytes of the lane's input not yet digested; 0 for a free lane.
    std::uint32_t Pending(int lane) const noexcept;
    // Whether the lane carries a message.
    bool Busy(int lane) const noexcept;

    // Digests pending input until some busy lane has used all of its input,
    // and returns at once if one already has (or none is busy).
    void Run() noexcept;

    // Digests what is pending, finishes the message, replaces text with its
    // digest text and frees the lane. Codes as Feed; text changes only on
    // HASH_OK. Out of memory propagates, with the lane freed.
    std::int32_t Finish(int lane, std::string& text);

    // Drops the lane's message and frees the lane. Codes as Feed.
    std::int32_t Cancel(int lane) noexcept;

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

// The digest texts of messages held in memory, in their order, computed in
// one batch (lanes and maxLevel as THashBatch takes them). An unsupported id
// gives an empty text for every message.
std::vector<std::string> HashBatchMessages(std::int32_t id, const std::vector<std::string_view>& messages,
                                           unsigned lanes = 0, TLaneLevel maxLevel = TLaneLevel::Best);

}  // namespace CryptoAPI
