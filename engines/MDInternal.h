// What the engines share among themselves and callers never need: the MD2
// tables and byte step and the byte order conversions.
// Only engine sources include this, and code that measures them on purpose.
#pragma once

#include <cstdint>

#include "engines/LoadStore.h"
#include "engines/MD.h"

namespace MD {

// The substitution table S of RFC 1319, section 3.2.
extern const std::uint8_t MD2Subst[256];

// V[a][u] = S[a ^ S[u]], the table of the MD2 transform's pairs of steps: row
// a at v + a * MD2_PAIR_ROW, each row's first 17 entries repeated past its end.
inline constexpr unsigned MD2_PAIR_ROW = 256 + 17;
struct TMD2PairTable {
    std::uint8_t v[256 * MD2_PAIR_ROW];
};
extern const TMD2PairTable MD2Pair;

#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE__)
// An i686 build for the baseline processor carries two whole-block updates,
// and MD2Update takes the one compiled for SSE where the processor has it.
// The other, for processors without SSE, is named here for the tests, which
// run where SSE is.
#define MD2_BLOCKS_WITHOUT_SSE 1
void MD2AddBlocksWithoutSSE(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept;
#endif

// Adds one byte to the state, transforming the block when the byte completes it.
void MD2AddByte(TMD2Context* ctx, std::uint8_t b) noexcept;

// Words to bytes, least significant byte first: len bytes from len / 4 words.
inline void Encode(std::uint8_t* output, const std::uint32_t* input, std::uint32_t len) noexcept
{
    for (std::uint32_t i = 0; 4 * i < len; ++i)
        StoreLE32(output + 4 * i, input[i]);
}

// Bytes to words, least significant byte first: len / 4 words from len bytes.
inline void Decode(std::uint32_t* output, const std::uint8_t* input, std::uint32_t len) noexcept
{
    for (std::uint32_t i = 0; 4 * i < len; ++i)
        output[i] = LoadLE32(input + 4 * i);
}

}  // namespace MD
