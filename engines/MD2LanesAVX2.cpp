// MD2 lanes with AVX2: 64 messages, two groups of 32 (one per byte of a ymm
// register) whose steps interleave, so that one group's lookup overlaps the
// other's. S[t] is sixteen vpshufb lookups of S's 16-byte subtables, each
// repeated in both halves of a register (vpshufb looks up within each half):
// the pair q, q + 8 is one OR of lookups by t and by t ^ 0x80 (vpshufb gives 0
// where an index has bit 7 set), and a vpblendvb tree on bits 4, 5 and 6 of t
// picks among the eight pairs.
#include "engines/LaneKernels.h"

#ifdef MD_LANES_X86
#if !defined(__AVX2__)
#error "MD2LanesAVX2.cpp must be compiled with -mavx2 (md2_level_sources)"
#endif

#include <immintrin.h>

#include "engines/MD2LanesSimd.h"

namespace MD {
namespace {

struct TVecAVX2 {
    using T = __m256i;
    static constexpr unsigned Bytes = 32;

    static T Load(const std::uint8_t* p) noexcept { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    static void Store(std::uint8_t* p, T x) noexcept { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), x); }
    static T Xor(T a, T b) noexcept { return _mm256_xor_si256(a, b); }
    static T AddByte(T a, std::uint8_t n) noexcept { return _mm256_add_epi8(a, _mm256_set1_epi8(static_cast<char>(n))); }
    static T Zero() noexcept { return _mm256_setzero_si256(); }
    // S's sixteen 16-byte subtables, each in both halves.
    static constexpr unsigned TableCount = 16;
    static void LoadTables(T table[16]) noexcept
    {
        for (unsigned q = 0; q < 16; ++q)
            table[q] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(MD2Subst + 16 * q)));
    }

    static T Subst(T t, const T table[16]) noexcept
    {
        const T high = _mm256_xor_si256(t, _mm256_set1_epi8(static_cast<char>(0x80)));
        T r[8];
        for (int q = 0; q < 8; ++q)
            r[q] = _mm256_or_si256(_mm256_shuffle_epi8(table[q], t), _mm256_shuffle_epi8(table[q + 8], high));
        // vpblendvb selects by bit 7 of each mask byte; a 16-bit shift by
        // 3, 2, 1 brings bit 4, 5, 6 of every byte there.
        T m = _mm256_slli_epi16(t, 3);
        for (int q = 0; q < 4; ++q)
            r[q] = _mm256_blendv_epi8(r[2 * q], r[2 * q + 1], m);
        m = _mm256_slli_epi16(t, 2);
        for (int q = 0; q < 2; ++q)
            r[q] = _mm256_blendv_epi8(r[2 * q], r[2 * q + 1], m);
        m = _mm256_slli_epi16(t, 1);
        return _mm256_blendv_epi8(r[0], r[1], m);
    }
};

// See Lanes.h. A group's step is some thirty-five instructions (sixteen
// vpshufb, eight ORs, seven vpblendvb and their shifts) for 32 lanes where
// the portable kernel spends three (a table load, an XOR, a store) per lane:
// ahead from about half a group. Family 26 model 2: one group gives 3.2 MB/s
// per active lane, the portable kernel 61 MB/s for 16 lanes (two chunks of
// 8) and 56 for 17 to 24 (three chunks), the single stream 26: ahead from
// 18 lanes.
constexpr unsigned kMinLanes = 18;

}  // namespace

extern const TMD2LaneKernel kMD2LanesAVX2{TCpuLevel::AVX2, 0, 64, kMinLanes, SimdLanesUpdate<TVecAVX2, 2, kMinLanes>};

}  // namespace MD
#endif
