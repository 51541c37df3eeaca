// MD4 and MD5 over 32 lanes with AVX-512F: up to two groups of sixteen
// 32-bit lanes, one zmm register each, interleaved (two keep the vector
// units busy; more spill the groups' state out of the registers). Compiled with
// -mavx512f -mavx512bw -mavx512vl (md2_level_sources); the caller runs it
// only where the processor and the operating system support them. A
// rotation is one vprold, and each boolean function one vpternlogd, so a
// step's chain is four instructions. A 64-byte block is one zmm register:
// the message words come from a 16 x 16 transpose of each group's blocks.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#if !defined(__AVX512F__) || !defined(__AVX512BW__)
#error "MDLanesAVX512.cpp must be compiled with -mavx512f -mavx512bw -mavx512vl (md2_level_sources)"
#endif

// GCC 12's AVX-512 intrinsics start some results from a self-initialised
// "undefined" register, which -Wmaybe-uninitialized reports inside the
// header once inlined at -O3; the warning is about the header, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "engines/MDLanesSimd.h"

namespace MD {
namespace {

struct TVecAVX512 {
    using T = __m512i;
    static constexpr unsigned W = 16;

    static T Add(T a, T b) noexcept { return _mm512_add_epi32(a, b); }
    static T And(T a, T b) noexcept { return _mm512_and_si512(a, b); }
    static T Or(T a, T b) noexcept { return _mm512_or_si512(a, b); }
    static T Xor(T a, T b) noexcept { return _mm512_xor_si512(a, b); }
    static T AndNot(T a, T b) noexcept { return _mm512_andnot_si512(a, b); }
    static constexpr bool HasTernary = true;
    template <int Imm>
    static T Ternary(T b, T c, T d) noexcept
    {
        return _mm512_ternarylogic_epi32(b, c, d, Imm);
    }
    static T Set1(std::uint32_t w) noexcept { return _mm512_set1_epi32(static_cast<int>(w)); }

    template <int S>
    static T RotL(T x) noexcept
    {
        return _mm512_rol_epi32(x, S);
    }

    static T Load(const std::uint32_t* p) noexcept { return _mm512_loadu_si512(p); }
    static void Store(std::uint32_t* p, T x) noexcept { _mm512_storeu_si512(p, x); }

    static void LoadBlocks(const std::uint8_t* const p[W], T (&X)[16]) noexcept
    {
        // Within each 128-bit quarter q: u[g][w] holds word 4q + w of
        // blocks 4g .. 4g + 3.
        T u[4][4];
        for (unsigned g = 0; g < 4; ++g) {
            const T r0 = _mm512_loadu_si512(p[4 * g + 0]);
            const T r1 = _mm512_loadu_si512(p[4 * g + 1]);
            const T r2 = _mm512_loadu_si512(p[4 * g + 2]);
            const T r3 = _mm512_loadu_si512(p[4 * g + 3]);
            const T t0 = _mm512_unpacklo_epi32(r0, r1);
            const T t1 = _mm512_unpackhi_epi32(r0, r1);
            const T t2 = _mm512_unpacklo_epi32(r2, r3);
            const T t3 = _mm512_unpackhi_epi32(r2, r3);
            u[g][0] = _mm512_unpacklo_epi64(t0, t2);
            u[g][1] = _mm512_unpackhi_epi64(t0, t2);
            u[g][2] = _mm512_unpacklo_epi64(t1, t3);
            u[g][3] = _mm512_unpackhi_epi64(t1, t3);
        }
        // Word 4q + w of all sixteen blocks: quarter q of u[0..3][w], a 4 x 4
        // transpose of quarters.
        for (unsigned w = 0; w < 4; ++w) {
            const T v0 = _mm512_shuffle_i32x4(u[0][w], u[1][w], 0x44);  // u0.q0 u0.q1 u1.q0 u1.q1
            const T v1 = _mm512_shuffle_i32x4(u[0][w], u[1][w], 0xEE);  // u0.q2 u0.q3 u1.q2 u1.q3
            const T v2 = _mm512_shuffle_i32x4(u[2][w], u[3][w], 0x44);
            const T v3 = _mm512_shuffle_i32x4(u[2][w], u[3][w], 0xEE);
            X[w] = _mm512_shuffle_i32x4(v0, v2, 0x88);
            X[4 + w] = _mm512_shuffle_i32x4(v0, v2, 0xDD);
            X[8 + w] = _mm512_shuffle_i32x4(v1, v3, 0x88);
            X[12 + w] = _mm512_shuffle_i32x4(v1, v3, 0xDD);
        }
    }
};

// See Lanes.h. With vprold and vpternlogd a group's step takes no more
// instructions than the single stream's; with the transposition a group's
// block costs less than two of the single stream's: ahead from two lanes.
// Family 26 model 2: a group gives MD4 770 MB/s and MD5 430 per active lane,
// against the single stream's 1410 and 790.
constexpr unsigned kMD4MinLanes = 2;
constexpr unsigned kMD5MinLanes = 2;

}  // namespace

extern const TMDLaneKernel kMD4LanesAVX512{TCpuLevel::AVX512, 0, 2 * TVecAVX512::W, kMD4MinLanes,
                                      SimdLanesUpdate<TVecAVX512, 2, TMD4Steps, kMD4MinLanes>};
extern const TMDLaneKernel kMD5LanesAVX512{TCpuLevel::AVX512, 0, 2 * TVecAVX512::W, kMD5MinLanes,
                                      SimdLanesUpdate<TVecAVX512, 2, TMD5Steps, kMD5MinLanes>};

}  // namespace MD
#endif
