// The service's own view of the algorithm table: each public row with the
// engine operations behind it. Only service sources include this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "service/Algorithms.h"

namespace CryptoAPI {

inline constexpr std::size_t MAX_DIGEST_SIZE = 16;

// One supported algorithm: its public row, the size of its engine state and
// the engine's start, feed and finish over that state.
struct TAlgorithm {
    TAlgorithmInfo Info;
    std::size_t StateSize;
    void (*Start)(void* state) noexcept;
    void (*Feed)(void* state, const void* data, std::uint32_t count) noexcept;
    void (*Finish)(void* state, std::uint8_t* digest) noexcept;  // writes Info.DigestSize bytes
};

// The row for id; null for an unsupported id.
const TAlgorithm* FindEngine(std::int32_t id) noexcept;

}  // namespace CryptoAPI
