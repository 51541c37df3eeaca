// MD2 (RFC 1319), and the MD4 (RFC 1320) / MD5 (RFC 1321) block frame with its
// two compression functions. Engines check nothing and report nothing: the
// digest service guarantees valid arguments and the order init, update*, final.
#pragma once

#include <cstdint>
#include <string>

namespace MD {

// ---- MD2 ------------------------------------------------------------------

// Work is RFC 1319's 48-byte X: [0,16) digest state, [16,32) current block,
// [32,48) block XOR state. Position counts bytes of the current block (0..15);
// Last is the running checksum byte L.
struct TMD2Context {
    std::uint8_t Work[48];
    std::uint8_t Checksum[16];
    std::uint8_t Position;
    std::uint8_t Last;
};
static_assert(sizeof(TMD2Context) == 66, "TMD2Context is a plain record of bytes");

// The substitution table S of RFC 1319, section 3.2.
extern const std::uint8_t MD2Subst[256];

void MD2Init(TMD2Context* ctx) noexcept;
void MD2AddByte(TMD2Context* ctx, std::uint8_t b) noexcept;
void MD2Update(TMD2Context* ctx, const void* data, std::uint32_t count) noexcept;
// Pads, adds the checksum and appends the 32-character digest text to text.
void MD2Final(TMD2Context* ctx, std::string& text);

// ---- MD4 / MD5 block frame ------------------------------------------------

struct TMDContext {
    std::uint32_t State[4];  // chaining values A, B, C, D
    std::uint32_t Count[2];  // message length in bits mod 2^64, low half first
    std::uint8_t Buffer[64]; // bytes of the current, incomplete block
};
static_assert(sizeof(TMDContext) == 88, "TMDContext is a plain record of 88 bytes");

using TTransformProc = void (*)(std::uint32_t state[4], const std::uint8_t block[64]);

extern const std::uint8_t MDPadding[64];

void MDInit(TMDContext* ctx) noexcept;
void MDUpdate(TMDContext* ctx, const void* input, std::uint32_t length, TTransformProc transform) noexcept;
// Finishes, replaces text with the digest text and clears the context.
void MDFinal(TMDContext* ctx, TTransformProc transform, std::string& text);

void MD4Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;
void MD5Transform(std::uint32_t state[4], const std::uint8_t block[64]) noexcept;

// Little-endian conversion, byte by byte, independent of the machine's order.
inline void Encode(std::uint8_t* output, const std::uint32_t* input, std::uint32_t len) noexcept
{
    for (std::uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[j] = static_cast<std::uint8_t>(input[i]);
        output[j + 1] = static_cast<std::uint8_t>(input[i] >> 8);
        output[j + 2] = static_cast<std::uint8_t>(input[i] >> 16);
        output[j + 3] = static_cast<std::uint8_t>(input[i] >> 24);
    }
}

// The compression functions decode whole 64-byte blocks. Unrolled, each
// word's four byte loads and shifts fold into one 32-bit load on a
// little-endian machine; left as a loop, GCC vectorises it into byte shuffles
// that cost MD4 half its speed (measured).
inline void Decode(std::uint32_t* output, const std::uint8_t* input, std::uint32_t len) noexcept
{
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 16
#endif
    for (std::uint32_t i = 0, j = 0; j < len; ++i, j += 4) {
        output[i] = static_cast<std::uint32_t>(input[j]) | (static_cast<std::uint32_t>(input[j + 1]) << 8) |
                    (static_cast<std::uint32_t>(input[j + 2]) << 16) |
                    (static_cast<std::uint32_t>(input[j + 3]) << 24);
    }
}

}  // namespace MD
