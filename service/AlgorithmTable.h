// The service's own view of the algorithm table: each public row with the
// engine operations behind it. Only service sources include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "service/HashBatch.h"

namespace CryptoAPI {

inline constexpr std::size_t MAX_DIGEST_SIZE = 16;
// The most bytes one step of an engine's end writes (MD4/MD5: two blocks).
inline constexpr std::size_t MAX_END_BYTES = 128;

// One lane kernel of an algorithm, its engine types erased. Update adds
// `blocks` whole blocks of BlockSize bytes to each of k engine states (k may
// exceed Lanes; the kernel is then called on groups): states[l] takes
// BlockSize * blocks bytes from data[l]. Every state must stand at a block
// boundary and be a different one. Kernel is the engine's own descriptor,
// handed back to Update.
struct TLaneKernel {
    TLaneLevel Level;
    unsigned Lanes;  // the most lanes one kernel call advances
    std::uint32_t BlockSize;
    const void* Kernel;
    void (*Update)(const void* kernel, void* const states[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept;
};

// One supported algorithm: its public row, the size of its engine state, the
// engine's start, feed and finish over that state, the finish in steps, and
// its lane kernels.
struct TAlgorithmEngine {
    TAlgorithmInfo Info;
    std::size_t StateSize;
    void (*Start)(void* state) noexcept;
    void (*Feed)(void* state, const void* data, std::uint32_t count) noexcept;
    void (*Finish)(void* state, std::uint8_t* digest) noexcept;  // writes Info.DigestSize bytes
    // Finish in steps whose bytes are whole blocks, so that a lane kernel can
    // take them: steps 0 to EndSteps - 1 in order, each writing into out at
    // most MAX_END_BYTES and returning their length (0 when the step was done
    // in the state itself); a step's bytes go through Feed or a kernel before
    // the next step. After the last, Digest writes what Finish would have.
    unsigned EndSteps;
    std::uint32_t (*EndBlocks)(void* state, unsigned step, std::uint8_t* out) noexcept;
    void (*Digest)(void* state, std::uint8_t* digest) noexcept;
    // The best kernel at or below maxLevel that this machine runs.
    TLaneKernel (*LaneKernel)(TLaneLevel maxLevel) noexcept;
};

// The row for id; null for an unsupported id.
const TAlgorithmEngine* FindEngine(std::int32_t id) noexcept;

// Frees the context's engine state, whatever its algorithm (raw memory from
// HashInit's ::operator new), and sets EngineState to null.
void ReleaseEngineState(THashContext* ctx) noexcept;

// A new engine state holding a copy of the context's, allocated as HashInit
// allocates one; null when the context holds none. Engine states are plain
// records, so the copy is their bytes. Out of memory throws std::bad_alloc.
void* CopyEngineState(const THashContext& ctx);

}  // namespace CryptoAPI
