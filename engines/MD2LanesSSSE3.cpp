// MD2 lanes with SSSE3: 32 messages, two groups of 16 (one per byte of an
// xmm register) whose steps interleave, so that one group's lookup overlaps
// the other's (one group alone is slower than the portable lanes). S[t] is
// sixteen pshufb lookups of S's 16-byte subtables, joined without blends:
// pshufb gives 0 where an index has bit 7 set, so the subtable pair q, q + 8
// (bits 4..7 of t equal to q or q + 8) is one OR of lookups by t and by
// t ^ 0x80; of the eight pairs, a byte mask from comparing bits 4..6 of t
// keeps the one that t selects.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#if !defined(__SSSE3__)
#error "MD2LanesSSSE3.cpp must be compiled with -mssse3 (md2_level_sources)"
#endif

#include <tmmintrin.h>

#include "engines/MD2LanesSimd.h"

namespace MD {
namespace {

struct TVecSSSE3 {
    using T = __m128i;
    static constexpr unsigned Bytes = 16;

    static T Load(const std::uint8_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
    static void Store(std::uint8_t* p, T x) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }
    static T Xor(T a, T b) noexcept { return _mm_xor_si128(a, b); }
    static T AddByte(T a, std::uint8_t n) noexcept { return _mm_add_epi8(a, _mm_set1_epi8(static_cast<char>(n))); }
    static T Zero() noexcept { return _mm_setzero_si128(); }
    // S's sixteen 16-byte subtables.
    static constexpr unsigned TableCount = 16;
    static void LoadTables(T table[16]) noexcept
    {
        for (unsigned q = 0; q < 16; ++q)
            table[q] = Load(MD2Subst + 16 * q);
    }

    static T Subst(T t, const T table[16]) noexcept
    {
        const T high = _mm_xor_si128(t, _mm_set1_epi8(static_cast<char>(0x80)));
        const T select = _mm_and_si128(t, _mm_set1_epi8(0x70));
        T s = _mm_setzero_si128();
        for (int q = 0; q < 8; ++q) {
            const T pair = _mm_or_si128(_mm_shuffle_epi8(table[q], t), _mm_shuffle_epi8(table[q + 8], high));
            const T mine = _mm_cmpeq_epi8(select, _mm_set1_epi8(static_cast<char>(q << 4)));
            s = _mm_or_si128(s, _mm_and_si128(pair, mine));
        }
        return s;
    }
};

// See Lanes.h. A group's step is some fifty instructions (sixteen pshufb,
// then compares, ANDs and ORs to pick the pair) where the portable kernel
// spends three (a table load, an XOR, a store) per lane, and from seventeen
// lanes on both groups run: the kernel is ahead only with most lanes busy.
// Family 26 model 2: both groups give 2.0 MB/s per active lane, the portable
// kernel 61 MB/s for 8 lanes and as much for up to 32 in chunks of 8 (and the
// single stream 26): ahead from 31 lanes.
constexpr unsigned kMinLanes = 31;

}  // namespace

extern const TMD2LaneKernel kMD2LanesSSSE3{TCpuLevel::SSSE3, 0, 32, kMinLanes, SimdLanesUpdate<TVecSSSE3, 2, kMinLanes>};

}  // namespace MD
#endif
