// MD2 lanes with AVX-512 VBMI: 128 messages, two groups of 64 (one per byte
// of a zmm register) whose steps interleave. S[t] needs no subtables here:
// vpermt2b looks a byte up in 128 bytes held by two registers, by bits 0..6
// of the index, so one lookup covers S[0..127], a second S[128..255], and bit
// 7 of t, as a mask register (vpmovb2m), picks between them with one masked
// blend. A step is four instructions for 64 lanes, against some thirty-five
// for 32 lanes with AVX2.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#if !defined(__AVX512F__) || !defined(__AVX512BW__) || !defined(__AVX512VBMI__)
#error "MD2LanesAVX512.cpp must be compiled with -mavx512f -mavx512bw -mavx512vl -mavx512vbmi (md2_level_sources)"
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

#include "engines/MD2LanesSimd.h"

namespace MD {
namespace {

struct TVecAVX512 {
    using T = __m512i;
    static constexpr unsigned Bytes = 64;

    static T Load(const std::uint8_t* p) noexcept { return _mm512_loadu_si512(p); }
    static void Store(std::uint8_t* p, T x) noexcept { _mm512_storeu_si512(p, x); }
    static T Xor(T a, T b) noexcept { return _mm512_xor_si512(a, b); }
    static T AddByte(T a, std::uint8_t n) noexcept { return _mm512_add_epi8(a, _mm512_set1_epi8(static_cast<char>(n))); }
    static T Zero() noexcept { return _mm512_setzero_si512(); }

    // S in four registers of 64 bytes.
    static constexpr unsigned TableCount = 4;
    static void LoadTables(T table[4]) noexcept
    {
        for (unsigned q = 0; q < 4; ++q)
            table[q] = Load(MD2Subst + 64 * q);
    }

    static T Subst(T t, const T table[4]) noexcept
    {
        const T low = _mm512_permutex2var_epi8(table[0], t, table[1]);
        const T high = _mm512_permutex2var_epi8(table[2], t, table[3]);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(t), low, high);
    }
};

// See Lanes.h. A group's step is four instructions for all 64 lanes, so a
// lone group waits on its chain (two permutes, the blend, an XOR), which
// takes about as long as the portable kernel's (a table load, an XOR) while
// that one runs eight lanes at once: the group is ahead past eight lanes.
// Family 26 model 2: one group gives 5.9 MB/s per active lane, the portable
// kernel 61 MB/s for 8 lanes and 53 for 9 (chunks of 5 and 4), the single
// stream 26.
constexpr unsigned kMinLanes = 9;

}  // namespace

extern const TMD2LaneKernel kMD2LanesAVX512{TCpuLevel::AVX512, CPU_AVX512VBMI, 128, kMinLanes, SimdLanesUpdate<TVecAVX512, 2, kMinLanes>};

}  // namespace MD
#endif
