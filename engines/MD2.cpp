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

// V[a][u] = S[a ^ S[u]] for u < 256, each row repeating its first 17
// entries past its end: the table of the transform's pairs of steps (below).
constexpr TMD2PairTable MakePairTable() noexcept
{
    TMD2PairTable p{};
    for (unsigned a = 0; a < 256; ++a)
        for (unsigned u = 0; u < MD2_PAIR_ROW; ++u)
            p.v[a * MD2_PAIR_ROW + u] = MD2Subst[a ^ MD2Subst[u & 0xFF]];
    return p;
}
alignas(64) constexpr TMD2PairTable MD2Pair = MakePairTable();

namespace {

// Rows [first, first + count) of V checked entry by entry against S by
// another route than the one that built them: S is a permutation, so
// V[a][u] = S[a ^ S[u]] exactly when S^-1[V[a][u]] ^ S[u] = a. Four
// evaluations, so that each stays within the compilers' default limits on
// the steps of one constant evaluation.
constexpr bool PairRowsMatchSubst(unsigned first, unsigned count) noexcept
{
    std::uint8_t inverse[256]{};
    for (unsigned x = 0; x < 256; ++x)
        inverse[MD2Subst[x]] = static_cast<std::uint8_t>(x);
    for (unsigned a = first; a < first + count; ++a)
        for (unsigned u = 0; u < MD2_PAIR_ROW; ++u)
            if ((inverse[MD2Pair.v[a * MD2_PAIR_ROW + u]] ^ MD2Subst[u & 0xFF]) != a)
                return false;
    return true;
}
static_assert(PairRowsMatchSubst(0, 64), "V rows 0..63 are S[a ^ S[u]]");
static_assert(PairRowsMatchSubst(64, 64), "V rows 64..127 are S[a ^ S[u]]");
static_assert(PairRowsMatchSubst(128, 64), "V rows 128..191 are S[a ^ S[u]]");
static_assert(PairRowsMatchSubst(192, 64), "V rows 192..255 are S[a ^ S[u]]");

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

// The transform is one chain of table lookups, each waiting on the one
// before. Step j stores w_j ^ S[t] and makes it the chain value, and step
// j + 1 looks that value up, so two steps take one lookup:
//   t_(j+1) = w_(j+1) ^ S[w_j ^ S[t_(j-1)]] = w_(j+1) ^ V[w_j][t_(j-1)],
// where w_j and w_(j+1) are the previous pass's bytes, known long before the
// chain reaches them. The chain is then one load and one XOR per pair of
// steps, 416 links a block; the byte stored at j, w_j ^ S[t_(j-1)], takes a
// second lookup of the same t beside the chain. A pair always starts at an
// even step, and the rows' repeated tails let the first pair of a pass add
// the previous pass's number to t through an offset to the row's address,
// off the chain, as kSubstWrap does for S.
//
// V does not fit L1, so each group of three pairs fetches the rows of the
// group two ahead of it: early enough to cover an L2 hit, and from Work
// bytes already in memory, so that the fetch waits on nothing on the chain.
// The fetch covers a row's first 256 bytes, all that a pair reads but the
// first of a pass, in five lines.

// prefetcht0 on x86 with SSE (every x86-64); elsewhere whatever the compiler
// makes of __builtin_prefetch.
struct TPrefetch {
    [[gnu::always_inline]] static void Lines(const std::uint8_t* row) noexcept
    {
#if defined(__GNUC__)
        __builtin_prefetch(row);
        __builtin_prefetch(row + 64);
        __builtin_prefetch(row + 128);
        __builtin_prefetch(row + 192);
        __builtin_prefetch(row + 255);
#else
        (void)row;
#endif
    }
};

// For x86 without SSE, which has no prefetch instruction (there the compiler
// drops __builtin_prefetch): a load of one byte of each line, compared with 0
// so that it writes no register.
struct TTouch {
    [[gnu::always_inline]] static void Lines(const std::uint8_t* row) noexcept
    {
#if defined(__GNUC__) && defined(__i386__)
        asm volatile("cmpb $0, %0" : : "m"(row[0]) : "cc");
        asm volatile("cmpb $0, %0" : : "m"(row[64]) : "cc");
        asm volatile("cmpb $0, %0" : : "m"(row[128]) : "cc");
        asm volatile("cmpb $0, %0" : : "m"(row[192]) : "cc");
        asm volatile("cmpb $0, %0" : : "m"(row[255]) : "cc");
#else
        TPrefetch::Lines(row);
#endif
    }
};

struct TNoFetch {
    [[gnu::always_inline]] static void Lines(const std::uint8_t*) noexcept {}
};

// The fetch of the code that runs on every processor the build is for.
#if defined(MD2_BLOCKS_WITHOUT_SSE)
using TFetchBase = TTouch;
#else
using TFetchBase = TPrefetch;
#endif

template <typename TFetch>
[[gnu::always_inline]] inline void FetchRow(unsigned a) noexcept
{
    TFetch::Lines(MD2Pair.v + a * MD2_PAIR_ROW);
}

using TChain = unsigned;

// Steps m and m + 1 of a pass at p, fetching the row of the byte ahead; w
// receives the byte stored at m. subst and pair are S and V, or for the
// first pair of a pass both offset by the previous pass's number.
//
// The barrier on p keeps every Work byte a plain load and store at its own
// address, so that no optimiser holds the 48 bytes in registers across
// passes or merges neighbouring bytes into wide loads and stores with shifts
// on the chain. The barrier on the row keeps its address in one
// register, so that the link is one load from row + t and one XOR, with no
// address arithmetic on the chain; the barrier on w_(j+1) keeps that XOR
// 32 bits wide, so that its result indexes the next row directly. The byte
// stored at m + 1 is ByteCopyApart's copy of t: a byte store of the
// register that indexes the next lookup can delay it on cores that track
// partial registers.
template <typename TFetch>
[[gnu::always_inline]] inline TChain Pair(std::uint8_t* p, unsigned m, const std::uint8_t* subst,
                                          const std::uint8_t* pair, unsigned ahead, TChain t,
                                          unsigned& w) noexcept
{
    p = ValueBarrier(p);
    FetchRow<TFetch>(ahead);
    const unsigned a = p[m];
    const std::uint8_t* row = ValueBarrier(pair + a * MD2_PAIR_ROW);
    w = a ^ subst[t];
    p[m] = static_cast<std::uint8_t>(w);
    t = ValueBarrier<unsigned>(p[m + 1]) ^ row[t];
    p[m + 1] = ByteCopyApart(t);
    return t;
}

// Pass i over Work, walked with a running pointer in eight steps of six
// (three pairs); after each group of six, more(k) runs (k = 0..7) with work
// of its own to overlap with the chain. It returns t without the
// end-of-pass addition of i: the next pass's first pair adds it through its
// tables' offset, computed here off the chain. The last two groups fetch
// the rows of the next pass's first two, from bytes this pass has written.
template <typename TFetch, typename TMore>
[[gnu::always_inline]] inline TChain Pass(std::uint8_t* work, unsigned i, TChain t, TMore more) noexcept
{
    const unsigned offset = i == 0 ? 0 : i - 1;
    const std::uint8_t* subst = ValueBarrier(kSubstWrap.s + offset);
    const std::uint8_t* pair = ValueBarrier(MD2Pair.v + offset);
    std::uint8_t* p = work;
    unsigned w;
    t = Pair<TFetch>(p, 0, subst, pair, work[12], t, w);
    t = Pair<TFetch>(p, 2, MD2Subst, MD2Pair.v, work[14], t, w);
    t = Pair<TFetch>(p, 4, MD2Subst, MD2Pair.v, work[16], t, w);
    more(0);
    p += 6;
    for (unsigned k = 1; k < 8; ++k, p += 6) {
        const std::uint8_t* ahead = work + 6 * ((k + 2) & 7);
        t = Pair<TFetch>(p, 0, MD2Subst, MD2Pair.v, ahead[0], t, w);
        t = Pair<TFetch>(p, 2, MD2Subst, MD2Pair.v, ahead[2], t, w);
        t = Pair<TFetch>(p, 4, MD2Subst, MD2Pair.v, ahead[4], t, w);
        more(k);
    }
    return t;
}

inline void NoMore(unsigned) noexcept {}

// The last pass up to Work[15]. Its steps over Work[16..47] feed only those
// bytes, which the next block's bytes overwrite before anything reads them and
// which the digest does not include, so they are not run: 16 pairs fewer on
// a chain of 432. Its first two pairs fetch the rows of its last two; its
// first six, from the bytes they write, those of the next transform's first
// two groups.
template <typename TFetch>
[[gnu::always_inline]] inline void LastPass(std::uint8_t* work, TChain t) noexcept
{
    unsigned w;
    t = Pair<TFetch>(work, 0, ValueBarrier(kSubstWrap.s + 16), ValueBarrier(MD2Pair.v + 16), work[12], t, w);
    FetchRow<TFetch>(w);
    t = Pair<TFetch>(work, 2, MD2Subst, MD2Pair.v, work[14], t, w);
    FetchRow<TFetch>(w);
    for (unsigned j = 4; j < 12; j += 2) {
        t = Pair<TNoFetch>(work, j, MD2Subst, MD2Pair.v, 0, t, w);
        FetchRow<TFetch>(w);
    }
    for (unsigned j = 12; j < 16; j += 2)
        t = Pair<TNoFetch>(work, j, MD2Subst, MD2Pair.v, 0, t, w);
}

// The 18 passes; pass 0 has already run when first is 1.
template <typename TFetch>
[[gnu::always_inline]] inline void Passes(std::uint8_t work[48], unsigned first, TChain t) noexcept
{
    for (unsigned i = first; i < 17; ++i)
        t = Pass<TFetch>(work, i, t, NoMore);
    LastPass<TFetch>(work, t);
}

// Kept out of line so that MD2AddByte stays small enough to be inlined into
// MD2Update.
MD_NOINLINE void MD2Transform(std::uint8_t work[48]) noexcept
{
    Passes<TFetchBase>(work, 0, 0);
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
template <typename TFetch>
[[gnu::always_inline]] inline void AddBlocks(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    unsigned last = ctx->Last;
    for (; blocks > 0; --blocks, block += 16) {
        // Work[16..31] = block, Work[32..47] = Work[0..15] ^ block, four
        // bytes at a time.
        for (unsigned c = 0; c < 16; c += 4) {
            const std::uint32_t m = LoadLE32(block + c);
            StoreLE32(ctx->Work + 16 + c, m);
            StoreLE32(ctx->Work + 32 + c, LoadLE32(ctx->Work + c) ^ m);
        }
        const TChain t = Pass<TFetch>(ctx->Work, 0, 0, [&](unsigned k) {
            last = ChecksumStep(ctx->Checksum, 2 * k, block[2 * k], last);
            last = ChecksumStep(ctx->Checksum, 2 * k + 1, block[2 * k + 1], last);
        });
        Passes<TFetch>(ctx->Work, 1, t);
    }
    ctx->Last = static_cast<std::uint8_t>(last);
}

#if defined(MD2_BLOCKS_WITHOUT_SSE)
// An i686 build for the baseline processor: the blocks of a processor with
// SSE go through a copy compiled for SSE, whose fetch is prefetcht0. The
// choice is made once; no instruction of SSE runs elsewhere. Windows keeps
// 32-bit stacks aligned to 4 bytes only, so the copy realigns its own.
[[gnu::target("sse"), gnu::force_align_arg_pointer]] MD_NOINLINE void MD2AddBlocksSSE(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    AddBlocks<TPrefetch>(ctx, block, blocks);
}

bool CpuHasSSE() noexcept
{
    // cpu_init first: this may run before libgcc's constructors (a DLL's start).
    static const bool sse = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("sse") != 0;
    }();
    return sse;
}

void MD2AddBlocks(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    if (CpuHasSSE())
        MD2AddBlocksSSE(ctx, block, blocks);
    else
        MD2AddBlocksWithoutSSE(ctx, block, blocks);
}
#else
MD_NOINLINE void MD2AddBlocks(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    AddBlocks<TFetchBase>(ctx, block, blocks);
}
#endif

}  // namespace

#if defined(MD2_BLOCKS_WITHOUT_SSE)
MD_NOINLINE void MD2AddBlocksWithoutSSE(TMD2Context* ctx, const std::uint8_t* block, std::uint32_t blocks) noexcept
{
    AddBlocks<TFetchBase>(ctx, block, blocks);
}
#endif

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

std::uint32_t MD2EndBlock(TMD2Context* ctx, unsigned step, std::uint8_t out[16]) noexcept
{
    if (step == 0) {
        // n bytes of value n complete the block, 16 of them when none is open.
        const auto n = static_cast<std::uint8_t>(16 - ctx->Position);
        if (n == 16) {
            std::memset(out, 16, 16);
            return 16;
        }
        for (unsigned i = 0; i < n; ++i)
            MD2AddByte(ctx, n);
        return 0;
    }
    std::memcpy(out, ctx->Checksum, 16);
    return 16;
}

void MD2Digest(TMD2Context* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    std::memcpy(digest, ctx->Work, DIGEST_SIZE);
    std::memset(ctx, 0, sizeof *ctx);
}

void MD2Final(TMD2Context* ctx, std::uint8_t digest[DIGEST_SIZE]) noexcept
{
    std::uint8_t block[16]{};
    for (unsigned step = 0; step < MD2_END_STEPS; ++step)
        MD2Update(ctx, block, MD2EndBlock(ctx, step, block));
    MD2Digest(ctx, digest);
}

}  // namespace MD
