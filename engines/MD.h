// The digest engines as their callers use them: MD2 (RFC 1319), and the MD4
// (RFC 1320) / MD5 (RFC 1321) block frame with its two compression functions.
// Engines check nothing and report nothing: the digest service guarantees
// valid arguments and the order init, update*, final. Every final writes the
// 16 digest bytes into the caller's array and then zeroes the whole context;
// making text of them is the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>

namespace MD {

constexpr std::size_t DIGEST_SIZE = 16;

// ---- MD2 ------------------------------------------------------------------

// Work is RFC 1319's 48-byte X: [0,16) digest state, [16,32) current block,
// [32,48) block XOR state. Position counts bytes of the current block (0..15);
// Last is the running checksum byte L.
//
// Live between calls, and all that a later call reads: Work[0..15], Checksum,
// Position, Last, and Work[16 + j] and Work[32 + j] for j < Position. The
// other bytes of Work are scratch: every one is written before it is read,
// and the engines leave in them whatever is fastest (the single-lane engine
// and the lane kernels need not agree there).
struct TMD2Context {
    std::uint8_t Work[48];
    std::uint8_t Checksum[16];
    std::uint8_t Position;
    std::uint8_t Last;
};
static_assert(sizeof(TMD2Context) == 66, "TMD2Context is a plain record of bytes");

void MD2Init(TMD2Context* ctx) noexcept;
void MD2Update(TMD2Context* ctx, const void* data, std::uint32_t count) noexcept;
// Pads, adds the checksum, writes the digest and zeroes the context.
void MD2Final(TMD2Context* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept;

// MD2Final in steps whose blocks a lane kernel can take: for step 0 and then
// step 1, MD2EndBlock writes the step's whole block into out and returns its
// length (16), or does the step in the context and returns 0; the caller adds
// the returned bytes (MD2Update or a kernel) before the next step. Step 0 is
// the padding: a block of its own at Position 0, otherwise added here, since
// it completes the block in progress. Step 1 is the checksum as it stands
// after the padding. After both, MD2Digest writes what MD2Final would have
// and zeroes the context.
inline constexpr unsigned MD2_END_STEPS = 2;
std::uint32_t MD2EndBlock(TMD2Context* ctx, unsigned step, std::uint8_t out[16]) noexcept;
void MD2Digest(TMD2Context* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept;

// ---- MD4 / MD5 block frame ------------------------------------------------

struct TMDContext {
    std::uint32_t State[4];  // chaining values A, B, C, D
    std::uint32_t Count[2];  // message length in bits mod 2^64, low half first
    std::uint8_t Buffer[64]; // bytes of the current, incomplete block
};
static_assert(sizeof(TMDContext) == 88, "TMDContext is a plain record of 88 bytes");

// A compression function: mixes count consecutive 64-byte blocks into the
// chaining values. The frame hands it every run of whole blocks at once, so
// the loop over blocks runs inside it, with the chaining values in registers.
using TTransformProc = void (*)(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept;

void MDInit(TMDContext* ctx) noexcept;
void MDUpdate(TMDContext* ctx, const void* input, std::uint32_t length, TTransformProc transform) noexcept;
// Pads, appends the bit count, writes the digest and zeroes the context.
void MDFinal(TMDContext* ctx, TTransformProc transform, std::uint8_t digest[DIGEST_SIZE]) noexcept;

// MDFinal in a form a lane kernel can take: writes into out the message's
// end as whole blocks (the bytes buffered, the padding, the bit count) and
// returns their length, 64, or 128 when fewer than 9 bytes of the last block
// are free. The context is left at a block boundary with nothing buffered,
// so out's blocks go through MDUpdate or a kernel like any others; after
// them MDDigest writes what MDFinal would have and zeroes the context.
inline constexpr std::uint32_t MD_END_BYTES = 128;
std::uint32_t MDEndBlocks(TMDContext* ctx, std::uint8_t out[MD_END_BYTES]) noexcept;
void MDDigest(TMDContext* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept;

void MD4Transform(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept;
void MD5Transform(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept;

}  // namespace MD
