// MD4 and MD5 over 32 lanes with AVX2: up to four groups of eight 32-bit
// lanes, one ymm register each, interleaved. Compiled with -mavx2 (md2_level_sources); the
// caller runs it only where the processor and the operating system support
// AVX2. Below AVX-512 there is no vector rotate: a rotation is two shifts
// and an OR, except by 16, which is one byte shuffle. The message words come
// from an 8 x 8 transpose of each group's half blocks.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#ifndef __AVX2__
#error "MDLanesAVX2.cpp must be compiled with -mavx2 (md2_level_sources)"
#endif

#include <immintrin.h>

#include "engines/MDLanesSimd.h"

namespace MD {
namespace {

struct TVecAVX2 {
    using T = __m256i;
    static constexpr unsigned W = 8;

    static T Add(T a, T b) noexcept { return _mm256_add_epi32(a, b); }
    static T And(T a, T b) noexcept { return _mm256_and_si256(a, b); }
    static T Or(T a, T b) noexcept { return _mm256_or_si256(a, b); }
    static T Xor(T a, T b) noexcept { return _mm256_xor_si256(a, b); }
    static T AndNot(T a, T b) noexcept { return _mm256_andnot_si256(a, b); }
    static constexpr bool HasTernary = false;
    static T Set1(std::uint32_t w) noexcept { return _mm256_set1_epi32(static_cast<int>(w)); }

    template <int S>
    static T RotL(T x) noexcept
    {
        if constexpr (S == 16)
            return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                           2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
        else
            return _mm256_or_si256(_mm256_slli_epi32(x, S), _mm256_srli_epi32(x, 32 - S));
    }

    static T Load(const std::uint32_t* p) noexcept
    {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void Store(std::uint32_t* p, T x) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }

    static void LoadBlocks(const std::uint8_t* const p[W], T (&X)[16]) noexcept
    {
        for (unsigned h = 0; h < 2; ++h) {
            T r[8];
            for (unsigned j = 0; j < 8; ++j)
                r[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[j] + 32 * h));
            // Within each 128-bit half: t = pairs of lanes, u = word w of lanes 0..3
            // (or 4..7) in the low half and word w + 4 in the high half.
            T u[8];
            for (unsigned j = 0; j < 8; j += 4) {
                const T t0 = _mm256_unpacklo_epi32(r[j], r[j + 1]);
                const T t1 = _mm256_unpackhi_epi32(r[j], r[j + 1]);
                const T t2 = _mm256_unpacklo_epi32(r[j + 2], r[j + 3]);
                const T t3 = _mm256_unpackhi_epi32(r[j + 2], r[j + 3]);
                u[j + 0] = _mm256_unpacklo_epi64(t0, t2);
                u[j + 1] = _mm256_unpackhi_epi64(t0, t2);
                u[j + 2] = _mm256_unpacklo_epi64(t1, t3);
                u[j + 3] = _mm256_unpackhi_epi64(t1, t3);
            }
            for (unsigned w = 0; w < 4; ++w) {
                X[8 * h + w] = _mm256_permute2x128_si256(u[w], u[w + 4], 0x20);
                X[8 * h + w + 4] = _mm256_permute2x128_si256(u[w], u[w + 4], 0x31);
            }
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

extern const TMDLaneKernel kMD4LanesAVX2{TCpuLevel::AVX2, 0, 4 * TVecAVX2::W, kMD4MinLanes,
                                      SimdLanesUpdate<TVecAVX2, 4, TMD4Steps, kMD4MinLanes>};
extern const TMDLaneKernel kMD5LanesAVX2{TCpuLevel::AVX2, 0, 4 * TVecAVX2::W, kMD5MinLanes,
                                      SimdLanesUpdate<TVecAVX2, 4, TMD5Steps, kMD5MinLanes>};

}  // namespace MD
#endif
