// Several independent MD2 computations advanced together. One MD2 message is a
// single chain of dependent table lookups; a core can run several such chains
// at once, so whole blocks of different messages go through one loop.
#pragma once

#include <cstdint>

#include "engines/MD.h"

namespace MD {

// The most lanes one call advances.
inline constexpr unsigned MD2_MAX_LANES = 16;

// The lanes of the portable kernel: eight keep a core's load and store units
// busy without spilling the lanes' running values out of registers.
inline constexpr unsigned MD2_PORTABLE_LANES = 8;

// Adds `blocks` whole 16-byte blocks to each of k computations (1 <= k <=
// MD2_MAX_LANES): ctx[l] takes 16 * blocks bytes from data[l]. Every ctx[l]
// must stand at a block boundary (Position 0) and be a different state. Lane
// for lane this leaves exactly the state MD2Update leaves for the same bytes.
void MD2UpdateLanes(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                    std::uint32_t blocks) noexcept;

}  // namespace MD
