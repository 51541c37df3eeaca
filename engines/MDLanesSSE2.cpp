// MD4 and MD5 over 16 lanes with SSE2: up to four groups of four 32-bit
// lanes, one xmm register each, interleaved. Compiled with -msse2 (md2_level_sources); the
// caller runs it only where the processor has SSE2. SSE2 has no rotate, so a
// rotation is two shifts and an OR; the message words come from a 4 x 4
// transpose of each group's blocks.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#ifndef __SSE2__
#error "MDLanesSSE2.cpp must be compiled with -msse2 (md2_level_sources)"
#endif

#include <emmintrin.h>

#include "engines/MDLanesSimd.h"

namespace MD {
namespace {

struct TVecSSE2 {
    using T = __m128i;
    static constexpr unsigned W = 4;

    static T Add(T a, T b) noexcept { return _mm_add_epi32(a, b); }
    static T And(T a, T b) noexcept { return _mm_and_si128(a, b); }
    static T Or(T a, T b) noexcept { return _mm_or_si128(a, b); }
    static T Xor(T a, T b) noexcept { return _mm_xor_si128(a, b); }
    static T AndNot(T a, T b) noexcept { return _mm_andnot_si128(a, b); }
    static constexpr bool HasTernary = false;
    static T Set1(std::uint32_t w) noexcept { return _mm_set1_epi32(static_cast<int>(w)); }

    template <int S>
    static T RotL(T x) noexcept
    {
        if constexpr (S == 16)
            return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, 0xB1), 0xB1);
        else
            return _mm_or_si128(_mm_slli_epi32(x, S), _mm_srli_epi32(x, 32 - S));
    }

    static T Load(const std::uint32_t* p) noexcept
    {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    static void Store(std::uint32_t* p, T x) noexcept { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), x); }

    static void LoadBlocks(const std::uint8_t* const p[W], T (&X)[16]) noexcept
    {
        for (unsigned q = 0; q < 4; ++q) {
            const T r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[0] + 16 * q));
            const T r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[1] + 16 * q));
            const T r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[2] + 16 * q));
            const T r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p[3] + 16 * q));
            const T t0 = _mm_unpacklo_epi32(r0, r1);  // r0w0 r1w0 r0w1 r1w1
            const T t1 = _mm_unpackhi_epi32(r0, r1);  // r0w2 r1w2 r0w3 r1w3
            const T t2 = _mm_unpacklo_epi32(r2, r3);
            const T t3 = _mm_unpackhi_epi32(r2, r3);
            X[4 * q + 0] = _mm_unpacklo_epi64(t0, t2);
            X[4 * q + 1] = _mm_unpackhi_epi64(t0, t2);
            X[4 * q + 2] = _mm_unpacklo_epi64(t1, t3);
            X[4 * q + 3] = _mm_unpackhi_epi64(t1, t3);
        }
    }
};

// See Lanes.h. A group's step takes the single stream's instructions, but a
// rotation is three of them where the single stream's is one, and the blocks
// need a transposition: a group's block costs more than two of the single
// stream's, so the group is ahead from three lanes on. Family 26 model 2: a
// group gives MD4 480-490 MB/s and MD5 about 300 per active lane, against the
// single stream's 1410 and 790: two lanes trail it, three pass it.
constexpr unsigned kMD4MinLanes = 3;
constexpr unsigned kMD5MinLanes = 3;

}  // namespace

extern const TMDLaneKernel kMD4LanesSSE2{TCpuLevel::SSE2, 0, 4 * TVecSSE2::W, kMD4MinLanes,
                                      SimdLanesUpdate<TVecSSE2, 4, TMD4Steps, kMD4MinLanes>};
extern const TMDLaneKernel kMD5LanesSSE2{TCpuLevel::SSE2, 0, 4 * TVecSSE2::W, kMD5MinLanes,
                                      SimdLanesUpdate<TVecSSE2, 4, TMD5Steps, kMD5MinLanes>};

}  // namespace MD
#endif
