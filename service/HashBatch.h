// Several MD2 digests at once. Each lane of a batch carries one message;
// whole 16-byte blocks of all lanes that have input go through the multi-lane
// engine together, partial blocks and the finish through the single-lane one.
// Digest texts are exactly those HashFinal gives for the same bytes.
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
#include <string>
#include <string_view>
#include <vector>

#include "engines/MD.h"

namespace CryptoAPI {

// Lanes of a batch unless the caller asks otherwise. A lane step is two byte
// loads, one XOR and one byte store, and a lane's chain waits a load and an
// XOR (5 to 6 cycles) per step; a core that starts 3 memory operations a
// cycle runs out of them at about 6 lanes, so more lanes add nothing. Each
// lane keeps its running value in a register, and on x86-64 from about 11
// lanes they begin to spill, which costs. 8 lies in the middle of the flat
// part measured on AMD Zen 3 (5 to 14 lanes), with room for cores whose
// loads take longer and so need more lanes in flight.
inline constexpr unsigned HASH_BATCH_LANES = 8;
// The most lanes a batch has.
inline constexpr unsigned HASH_BATCH_MAX_LANES = 16;

// Not copyable: lanes hold pointers into the caller's buffers. Keeps no
// global state; one batch serves one thread at a time.
class THashBatch {
public:
    // lanes is clamped to 1..HASH_BATCH_MAX_LANES.
    explicit THashBatch(unsigned lanes = HASH_BATCH_LANES) noexcept;
    THashBatch(const THashBatch&) = delete;
    THashBatch& operator=(const THashBatch&) = delete;

    unsigned Lanes() const noexcept { return count_; }

    // Starts an MD2 message in a free lane and returns the lane, or -1 when
    // every lane carries a message.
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
    struct TLane {
        MD::TMD2Context State;
        const std::uint8_t* Data;
        std::uint32_t Pending;
        bool Busy;
    };

    // Whether the index names a lane of the batch.
    bool Valid(int lane) const noexcept;
    // The lane, or null when the index lies outside the batch.
    TLane* Find(int lane) noexcept;
    // Digests the lane's pending bytes with the single-lane engine.
    static void Drain(TLane& lane) noexcept;

    TLane lanes_[HASH_BATCH_MAX_LANES];
    unsigned count_;
};

// The MD2 digest texts of messages held in memory, in their order, computed
// in one batch of the given number of lanes.
std::vector<std::string> HashBatchMessages(const std::vector<std::string_view>& messages,
                                           unsigned lanes = HASH_BATCH_LANES);

}  // namespace CryptoAPI
