// Several digests of one algorithm at once. Each lane of a batch carries one
// message; whole blocks of all lanes that have input go through the
// algorithm's lane kernel together, partial blocks through the single-lane
// engine. A message's end (its padding, length or checksum blocks) goes
// through the lanes too once the lane is told that no more input follows
// (End); otherwise Finish digests it with the single-lane engine. Digest
// texts are exactly those HashFinal gives for the same bytes.
//
// A caller that reads its messages in chunks (files, sockets) drives it so:
//
//   while a lane is busy or a message is waiting:
//       for every busy lane whose input ran out (Pending(lane) == 0):
//           if the lane's message has ended, Finish it (its digest);
//           otherwise read its message's next chunk and Feed it, then End
//           the lane if that was the last chunk; at an end found only by
//           an empty read End it (or Finish it at once); Cancel it on an error
//       while a message is waiting and lane = Start() gives a lane:
//           Feed the lane that message's first chunk (and End it likewise)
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

#include "service/Algorithms.h"  // TAlgorithm

namespace CryptoAPI {

// Instruction-set levels a batch may use, lowest first; each includes those below.
// AVX512 is AVX-512F, BW and VL (MD2's kernel at that level also needs VBMI;
// without it MD2 runs its AVX2 kernel).
enum class TLaneLevel : std::uint8_t { Portable, SSE2, SSSE3, SSE41, AVX2, AVX512, Best = 0xFF };

// The highest level this processor and operating system run.
TLaneLevel MachineLaneLevel() noexcept;
// "portable", "sse2", "ssse3", "sse4.1", "avx2", "avx512"; "best" for Best;
// "unknown" for a value that names no level.
const char* LaneLevelName(TLaneLevel level) noexcept;

// Not copyable: lanes hold pointers into the caller's buffers. Moving hands
// the lanes over, messages in progress included, and leaves a batch of 0
// lanes. Keeps no global state; one batch serves one thread at a time.
class THashBatch {
public:
    // A batch for the algorithm through the best lane kernel at or below maxLevel that
    // this machine runs. lanes == 0: as many lanes as that kernel advances at once;
    // otherwise clamped to 1..that count. The algorithm is an enumeration so that
    // neither a lane count nor a stray integer passes for one (THashBatch(16) does not
    // compile). std::invalid_argument for a value that names no algorithm (cast from an
    // integer); out of memory throws std::bad_alloc.
    explicit THashBatch(TAlgorithm algorithm, unsigned lanes = 0, TLaneLevel maxLevel = TLaneLevel::Best);
    ~THashBatch();
    THashBatch(THashBatch&&) noexcept;
    THashBatch& operator=(THashBatch&&) noexcept;
    THashBatch(const THashBatch&) = delete;
    THashBatch& operator=(const THashBatch&) = delete;

    // The algorithm the batch was made for, also once moved from.
    TAlgorithm Algorithm() const noexcept;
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
    // for a lane that carries no message or whose message has ended.
    std::int32_t Feed(int lane, const void* data, std::uint32_t count) noexcept;

    // Says that the lane's message has no bytes beyond those fed: its end is
    // then digested in the lane, with the other lanes, by the Runs that
    // follow, and Pending(lane) stays above 0 until all of it has been; the
    // bytes fed stay read in place as Feed says. Finish then only takes the
    // digest (and still digests whatever a Run has not reached). Codes as
    // Feed; no Feed is taken after it.
    std::int32_t End(int lane) noexcept;

    // Bytes of the lane's input, and after End of its end, not yet digested;
    // 0 for a free lane.
    std::uint32_t Pending(int lane) const noexcept;
    // Whether the lane carries a message.
    bool Busy(int lane) const noexcept;

    // Digests pending input, and the end of ended lanes, until some busy lane
    // has used all of it, and returns at once if one already has (or none is
    // busy).
    void Run() noexcept;

    // Digests what is pending and what of the message's end no Run has,
    // finishes the message, replaces text with its digest text and frees the
    // lane; ended or not. Codes as Feed, but an ended lane is finished; text
    // changes only on HASH_OK. Out of memory propagates, with the lane freed.
    std::int32_t Finish(int lane, std::string& text);

    // Drops the lane's message and frees the lane. Codes as Feed.
    std::int32_t Cancel(int lane) noexcept;

private:
    struct TImpl;
    TAlgorithm algorithm_;
    std::unique_ptr<TImpl> impl_;
};

// The digest texts of messages held in memory, in their order, computed in
// one batch (algorithm, lanes and maxLevel as THashBatch takes them, and
// refused as it refuses them).
std::vector<std::string> HashBatchMessages(TAlgorithm algorithm, const std::vector<std::string_view>& messages,
                                           unsigned lanes = 0, TLaneLevel maxLevel = TLaneLevel::Best);

}  // namespace CryptoAPI
