// MD2, RFC 1319. Bytes are added one at a time straight into the 48-byte
// work block; the 18-pass transform runs the moment a byte completes a block.
#include <cstring>

#include "engines/MDInternal.h"

namespace MD {

// RFC 1319, section 3.2: a permutation of 0..255 built from the digits of pi.
const std::uint8_t MD2Subst[256] = {
     41,  46,  67, 201, 162, 216, 124,   1,  61,  54,  84, 161, 236, 240,   6,  19,
     98, 167,   5, 243, 192, 199, 115, 140, 152, 147,  43, 217, 188,  76, 130, 202,
     30, 155,  87,  60, 253, 212, 224,  22, 103,  66, 111,  24, 138,  23, 229,  18,
    190,  78, 196, 214, 218, 158, 222,  73, 160, 251, 245, 142, 187,  47, 238, 122,
    169, 104, 121, 145,  21, 178,   7,  63, 148, 194,  16, 137,  11,  34,  95,  33,
    128, 127,  93, 154,  90, 144,  50,  39,  53,  62, 204, 231, 191, 247, 151,   3,
    255,  25,  48, 179,  72, 165, 181, 209, 215,  94, 146,  42, 172,  86, 170, 198,
     79, 184,  56, 210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116,   4, 241,
     69, 157, 112,  89, 100, 113, 135,  32, 134,  91, 207, 101, 230,  45, 168,   2,
     27,  96,  37, 173, 174, 176, 185, 246,  28,  70,  97, 105,  52,  64, 126,  15,
     85,  71, 163,  35, 221,  81, 175,  58, 195,  92, 249, 206, 186, 197, 234,  38,
     44,  83,  13, 110, 133,  40, 132,   9, 211, 223, 205, 244,  65, 129,  77,  82,
    106, 220,  55, 200, 108, 193, 171, 250,  36, 225, 123,   8,  12, 189, 177,  74,
    120, 136, 149, 139, 227,  99, 232, 109, 233, 203, 213, 254,  59,   0,  29,  57,
    242, 239, 183,  14, 102,  88, 208, 228, 166, 119, 114, 248, 235, 117,  75,  10,
     49,  68,  80, 180, 143, 237,  31,  26, 219, 153, 141,  51, 159,  17, 131,  20,
};

namespace {

// A byte as a full-width value whose range the optimiser does not see. MD2 is
// bound by chains of table lookups, so each link must cost one load and one
// XOR. Knowing that both operands of the XOR are bytes, GCC narrows it to 8
// bits and then spends a zero-extension on the chain before the next lookup;
// with one operand widened the XOR stays 32 bits wide and its result indexes
// the table directly. The empty asm emits nothing and changes no value.
inline unsigned Widen(std::uint8_t b) noexcept
{
    unsigned x = b;
#if defined(__GNUC__)
    asm("" : "+r"(x));
#endif
    return x;
}

// One step of the chain: Work[j] ^= S[t]; t = Work[j].
inline unsigned Step(std::uint8_t& w, unsigned t) noexcept
{
    t = Widen(w) ^ MD2Subst[t];
    w = static_cast<std::uint8_t>(t);
    return t;
}

// 18 passes over Work, each walked with a running pointer in eight steps of six.
// Work stays in memory: left to itself, GCC holds all 48 bytes in registers
// across the passes, runs out of them and puts spill stores and reloads on the
// chain (1.6 times slower, measured). Hiding where each pass's pointer starts
// keeps every byte a plain load and store, one pass after the other. The
// transform is kept out of line so that MD2AddByte stays small enough to be
// inlined into MD2Update.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
void MD2Transform(std::uint8_t work[48]) noexcept
{
    unsigned t = 0;
    for (unsigned i = 0; i < 18; ++i) {
        std::uint8_t* p = work;
#if defined(__GNUC__)
        asm("" : "+r"(p));
#endif
        for (int k = 0; k < 8; ++k, p += 6) {
            t = Step(p[0], t);
            t = Step(p[1], t);
            t = Step(p[2], t);
            t = Step(p[3], t);
            t = Step(p[4], t);
            t = Step(p[5], t);
        }
        t = (t + i) & 0xFF;
    }
}

}  // namespace

void MD2Init(TMD2Context* ctx) noexcept
{
    for (int i = 0; i < 16; ++i) {
        ctx->Work[i] = 0;
        ctx->Checksum[i] = 0;
    }
    ctx->Position = 0;
    ctx->Last = 0;
}

void MD2AddByte(TMD2Context* ctx, std::uint8_t b) noexcept
{
    const unsigned c = ctx->Position;
    ctx->Work[16 + c] = b;
    ctx->Work[32 + c] = static_cast<std::uint8_t>(ctx->Work[c] ^ b);
    // The table value is XORed into the old checksum byte, as in the RFC's
    // reference code (its test-suite digests depend on it).
    ctx->Checksum[c] ^= MD2Subst[Widen(b) ^ ctx->Last];
    ctx->Last = ctx->Checksum[c];
    ctx->Position = static_cast<std::uint8_t>((c + 1) & 15);
    if (ctx->Position == 0)
        MD2Transform(ctx->Work);
}

void MD2Update(TMD2Context* ctx, const void* data, std::uint32_t count) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (std::uint32_t i = 0; i < count; ++i)
        MD2AddByte(ctx, bytes[i]);
}

void MD2Final(TMD2Context* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    const auto n = static_cast<std::uint8_t>(16 - ctx->Position);
    for (unsigned i = 0; i < n; ++i)
        MD2AddByte(ctx, n);
    // Adding byte i changes only Checksum[i], after it was read, so this adds
    // the checksum exactly as it stood after the padding.
    for (unsigned i = 0; i < 16; ++i)
        MD2AddByte(ctx, ctx->Checksum[i]);
    std::memcpy(digest, ctx->Work, DIGEST_SIZE);
    std::memset(ctx, 0, sizeof *ctx);
}

}  // namespace MD
