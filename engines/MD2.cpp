// MD2, RFC 1319. Bytes are added one at a time straight into the 48-byte
// work block; the 18-pass transform runs the moment a byte completes a block.
#include <cstring>

#include "engines/CompilerHints.h"
#include "engines/MDInternal.h"

namespace MD {

// RFC 1319, section 3.2: a permutation of 0..255 built from the digits of pi.
// Aligned to 256 bytes so that S + t is S | t, for code that carries the chain
// as the address of its next lookup (the bench's floor kernels). constexpr so
// that the wrapped copy below is built from it at compile time.
alignas(256) constexpr std::uint8_t MD2Subst[256] = {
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

// S repeated past its end for the first 17 indexes: the pass number i is
// added to the chain only by indexing this table at offset i, (t + i) & 0xFF
// being t + i for t <= 255 and i <= 17, so the addition stays off the chain.
struct TSubstWrap {
    std::uint8_t s[256 + 17];
};
constexpr TSubstWrap MakeSubstWrap() noexcept
{
    TSubstWrap w{};
    for (unsigned k = 0; k < 256 + 17; ++k)
        w.s[k] = MD2Subst[k & 0xFF];
    return w;
}
alignas(64) constexpr TSubstWrap kSubstWrap = MakeSubstWrap();

// The transform is one chain of 18 * 48 table lookups, each waiting on the one
// before, so its speed is the latency of one link: the load of S[t] and the
// XOR that makes the next t. Everything else (the load and store of the Work
// byte, the pointer, the loop) is off the chain and overlaps with it.
//
// Step passes the pointer through a value barrier, which costs nothing but
// keeps every Work byte a plain load and store at its own address: without it
// GCC holds all 48 bytes in registers across the passes, spills them, and
// merges neighbouring bytes into wider loads and stores with shifts on the
// chain. The barrier on the Work byte keeps the XOR 32 bits wide, so that its
// result indexes the table directly and the link is one load and one XOR:
//   movzbl (%S,%t), %t ; xor %w, %t        (i686: movzbl MD2Subst(%t), %t)
// Left to itself GCC narrows the XOR to 8 bits and puts a zero-extension on
// the chain, a cycle more per link. The byte stored is ByteCopyApart's copy
// of t, which reads only registers off the chain: a byte store of t's own
// register can delay the next lookup on cores that track partial registers.
//
// The same shape is the shortest link on every x86 core, so there is one
// transform and no choice at run time. A step is five instructions (six on
// i686) against a link of five or six cycles, well inside any out-of-order
// core's width. No other form of the lookup has less latency: AMD's Zen
// cores load in 4 cycles with or without the index; Intel's take 5 except
// where the address is another load's result unchanged, and an MD2 link
// always ends in the XOR. Carrying the chain as the address itself (the
// bench's chase kernel) thus gains nothing on Intel, and on AMD it is slower
// (bench/README.md has the figures).
using TChain = unsigned;

inline TChain Step(std::uint8_t* p, unsigned m, TChain t) noexcept
{
    p = ValueBarrier(p);
    t = ValueBarrier<unsigned>(p[m]) ^ MD2Subst[t];
    p[m] = ByteCopyApart(t);
    return t;
}

// The first step of a pass: as Step, but it looks t up in subst, the wrapped
// table at an offset that adds the previous pass's number to t.
inline TChain FirstStep(std::uint8_t* p, const std::uint8_t* subst, TChain t) noexcept
{
    p = ValueBarrier(p);
    t = ValueBarrier<unsigned>(p[0]) ^ subst[t];
    p[0] = ByteCopyApart(t);
    return t;
}

// Pass i over Work, walked with a running pointer in eight steps of six;
// after each group of six, more(k) runs (k = 0..7) with work of its own to
// overlap with the chain. It returns t without the end-of-pass addition of
// i: the next pass's first step adds it through its table offset, computed
// here off the chain (the barrier keeps it one register, so the lookup stays
// one load). The first group is peeled so that only it uses that offset.

template <typename TMore>
inline TChain Pass(std::uint8_t* work, unsigned i, TChain t, TMore more) noexcept
{
    const std::uint8_t* subst = ValueBarrier(kSubstWrap.s + (i == 0 ? 0 : i - 1));
    std::uint8_t* p = work;
    t = FirstStep(p, subst, t);
    t = Step(p, 1, t);
    t = Step(p, 2, t);
    t = Step(p, 3, t);
    t = Step(p, 4, t);
    t = Step(p, 5, t);
    more(0);
    p += 6;
    for (unsigned k = 1; k < 8; ++k, p += 6) {
        t = Step(p, 0, t);
        t = Step(p, 1, t);
        t = Step(p, 2, t);
        t = Step(p, 3, t);
        t = Step(p, 4, t);
        t = Step(p, 5, t);
        more(k);
    }
    return t;
}

inline void NoMore(unsigned) noexcept {}

// The last pass up to Work[15]. Its steps over Work[16..47] feed only those
// bytes, which the next block's bytes overwrite before anything reads them and
// which the digest does not include, so they are not run: 32 links fewer on
// a chain of 864.
inline void LastPass(std::uint8_t* work, TChain t) noexcept
{
    const std::uint8_t* subst = ValueBarrier(kSubstWrap.s + 16);
    t = FirstStep(work, subst, t);
    MD_UNROLL(15)
    for (unsigned j = 1; j < 16; ++j)
        t = Step(work, j, t);
}

// The 18 passes; pass 0 has already run when first is 1.
inline void Passes(std::uint8_t work[48], unsigned first, TChain t) noexcept
{
    for (unsigned i = first; i < 17; ++i)
        t = Pass(work, i, t, NoMore);
    LastPass(work, t);
}

// Kept out of line so that MD2AddByte stays small enough to be inlined into
// MD2Update.
MD_NOINLINE void MD2Transform(std::uint8_t work[48]) noexcept
{
    Passes(work, 0, 0);
}

// Advances checksum byte c with message byte b and returns it, the new Last.
// The table value is XORed into the old checksum byte, as in the RFC's
// reference code (its test-suite digests depend on it). The barrier keeps the
// XOR that indexes the table 32 bits wide, as in the i686 link.
inline unsigned ChecksumStep(std::uint8_t checksum[16], unsigned c, std::uint8_t b, unsigned last) noexcept
{
    last = checksum[c] ^ MD2Subst[ValueBarrier<unsigned>(b) ^ last];
    checksum[c] = static_cast<std::uint8_t>(last);
    return last;
}

// MD2AddByte for each byte of whole blocks from Position 0, leaving the state
// exactly as those calls would, with Last in a register and no Position
// bookkeeping. A block's checksum steps do not feed its transform, so they
// run inside its first pass, two after each group of six transform steps,
// where the processor overlaps their chain with the transform's.
MD_NOINLINE void MD2AddBlocks(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    unsigned last = ctx->Last;
    for (; blocks > 0; --blocks, block += 16) {
        // Work[16..31] = block, Work[32..47] = Work[0..15] ^ block, four
        // bytes at a time (about 1% faster than byte by byte).
        for (unsigned c = 0; c < 16; c += 4) {
            const std::uint32_t m = LoadLE32(block + c);
            StoreLE32(ctx->Work + 16 + c, m);
            StoreLE32(ctx->Work + 32 + c, LoadLE32(ctx->Work + c) ^ m);
        }
        const TChain t = Pass(ctx->Work, 0, 0, [&](unsigned k) {
            last = ChecksumStep(ctx->Checksum, 2 * k, block[2 * k], last);
            last = ChecksumStep(ctx->Checksum, 2 * k + 1, block[2 * k + 1], last);
        });
        Passes(ctx->Work, 1, t);
    }
    ctx->Last = static_cast<std::uint8_t>(last);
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
    ctx->Last = static_cast<std::uint8_t>(ChecksumStep(ctx->Checksum, c, b, ctx->Last));
    ctx->Position = static_cast<std::uint8_t>((c + 1) & 15);
    if (ctx->Position == 0)
        MD2Transform(ctx->Work);
}

// Up to the next block boundary byte by byte, then whole blocks, then the rest.
void MD2Update(TMD2Context* ctx, const void* data, std::uint32_t count) noexcept
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    for (; count > 0 && ctx->Position != 0; --count)
        MD2AddByte(ctx, *bytes++);
    if (count >= 16) {
        MD2AddBlocks(ctx, bytes, count / 16);
        bytes += count & ~15u;
        count &= 15;
    }
    for (; count > 0; --count)
        MD2AddByte(ctx, *bytes++);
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
