// MD2 lanes with SSE4.1: 32 messages, two groups of 16 (one per byte of an
// xmm register) whose steps interleave, so that one group's lookup overlaps
// the other's. S[t] is sixteen pshufb lookups of S's 16-byte subtables: the
// pair q, q + 8 is one OR of lookups by t and by t ^ 0x80 (pshufb gives 0
// where an index has bit 7 set), and a pblendvb tree on bits 4, 5 and 6 of t
// picks among the eight pairs.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#if !defined(__SSE4_1__)
#error "MD2LanesSSE41.cpp must be compiled with -msse4.1 (md2_level_sources)"
#endif

#include <smmintrin.h>

#include "engines/MD2LanesSimd.h"

namespace MD {
namespace {

struct TVecSSE41 {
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
        T r[8];
        for (int q = 0; q < 8; ++q)
            r[q] = _mm_or_si128(_mm_shuffle_epi8(table[q], t), _mm_shuffle_epi8(table[q + 8], high));
        // pblendvb selects by bit 7 of each mask byte; a 16-bit shift by
        // 3, 2, 1 brings bit 4, 5, 6 of every byte there.
        T m = _mm_slli_epi16(t, 3);
        for (int q = 0; q < 4; ++q)
            r[q] = _mm_blendv_epi8(r[2 * q], r[2 * q + 1], m);
        m = _mm_slli_epi16(t, 2);
        for (int q = 0; q < 2; ++q)
            r[q] = _mm_blendv_epi8(r[2 * q], r[2 * q + 1], m);
        m = _mm_slli_epi16(t, 1);
        return _mm_blendv_epi8(r[0], r[1], m);
    }
};

// See Lanes.h. A group's step is some thirty-five instructions (sixteen
// pshufb, eight ORs, seven pblendvb and their shifts) where the portable
// kernel spends three (a table load, an XOR, a store) per lane, and from
// seventeen lanes on both groups run: ahead only well past the first group.
// Family 26 model 2: both groups give 2.5 MB/s per active lane, the portable
// kernel about 60 MB/s for 17 to 32 lanes in chunks of up to 8 (and the
// single stream 26): ahead from 25 lanes.
constexpr unsigned kMinLanes = 25;

}  // namespace

extern const TMD2LaneKernel kMD2LanesSSE41{TCpuLevel::SSE41, 0, 32, kMinLanes, SimdLanesUpdate<TVecSSE41, 2, kMinLanes>};

}  // namespace MD
#endif
