// The MD2 lane kernel over vector registers, one message per byte of a
// register: written once here over a vector type V, and compiled in one
// source per instruction-set level with that level's flags and its own V.
// Everything here has internal linkage, so that each level's source keeps
// its own copy and no code compiled for a higher level can stand in for a
// lower level's at link time.
//
// V provides:
//   T                        the register type, Bytes bytes (one lane each)
//   Load(p), Store(p, x)     unaligned loads and stores
//   Xor(a, b), AddByte(a, n) bytewise XOR, bytewise add of n
//   Zero()
//   TableCount, LoadTables(tables)   the registers that Subst looks S up in
//   Subst(t, tables)         S[t] in every byte
//
// A group is one register's worth of lanes. Groups > 1 interleaves the steps
// of that many independent groups, so that one group's lookup, which is a
// dependent chain of several instructions, overlaps the others'.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engines/CompilerHints.h"
#include "engines/Lanes.h"
#include "engines/LaneKernels.h"  // MD2LanesPortable
#include "engines/MDInternal.h"  // MD2Subst

namespace MD {
namespace {

// Sixteen rows of 16 bytes to sixteen columns: out[c] holds byte c of every
// row, row r at byte r. Four rounds of interleaving bytes, words, doublewords
// and quadwords leave column c in register bitreverse(c).
inline void Transpose16(const __m128i in[16], std::uint8_t out[16][16]) noexcept
{
    __m128i a[16];
    __m128i b[16];
    for (unsigned i = 0; i < 16; ++i)
        a[i] = in[i];
    for (unsigned i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
    }
    for (unsigned i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi16(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi16(b[2 * i], b[2 * i + 1]);
    }
    for (unsigned i = 0; i < 8; ++i) {
        b[i] = _mm_unpacklo_epi32(a[2 * i], a[2 * i + 1]);
        b[i + 8] = _mm_unpackhi_epi32(a[2 * i], a[2 * i + 1]);
    }
    for (unsigned i = 0; i < 8; ++i) {
        a[i] = _mm_unpacklo_epi64(b[2 * i], b[2 * i + 1]);
        a[i + 8] = _mm_unpackhi_epi64(b[2 * i], b[2 * i + 1]);
    }
    constexpr unsigned kBitReverse[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    for (unsigned c = 0; c < 16; ++c)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out[c]), a[kBitReverse[c]]);
}

template <class V, unsigned Groups>
struct TMD2Simd {
    using T = typename V::T;
    static constexpr unsigned G = V::Bytes;
    static constexpr unsigned Lanes = G * Groups;
    static_assert(G % 16 == 0, "lanes are transposed sixteen at a time");

    // The lanes' state, one register per byte position and group.
    struct TState {
        T x[48][Groups];    // Work
        T c[16][Groups];    // Checksum
        T last[Groups];     // Last
        T subst[V::TableCount];  // S, as Subst reads it
    };

    // Byte j of every lane's current block, lane l at byte l of the row.
    struct TBlock {
        std::uint8_t m[16][Lanes];
    };

    // MD2AddByte for a block's 16 bytes in every lane: the block and block
    // XOR state into Work, then the checksum chain through Last.
    static void AddBlock(TState& s, const TBlock& block) noexcept
    {
        T m[16][Groups];
        for (unsigned j = 0; j < 16; ++j)
            for (unsigned g = 0; g < Groups; ++g) {
                m[j][g] = V::Load(&block.m[j][g * G]);
                s.x[16 + j][g] = m[j][g];
                s.x[32 + j][g] = V::Xor(s.x[j][g], m[j][g]);
            }
        T last[Groups];
        for (unsigned g = 0; g < Groups; ++g)
            last[g] = s.last[g];
        for (unsigned j = 0; j < 16; ++j)
            for (unsigned g = 0; g < Groups; ++g)
                last[g] = s.c[j][g] = V::Xor(s.c[j][g], V::Subst(V::Xor(m[j][g], last[g]), s.subst));
        for (unsigned g = 0; g < Groups; ++g)
            s.last[g] = last[g];
    }

    // The 18 passes. The last pass stops after Work[15]: its steps over
    // Work[16..47] write only bytes that the next block overwrites before
    // anything reads them.
    static void Transform(TState& s) noexcept
    {
        T t[Groups];
        for (unsigned g = 0; g < Groups; ++g)
            t[g] = V::Zero();
        for (unsigned i = 0; i < 18; ++i) {
            const unsigned steps = i == 17 ? 16 : 48;
            MD_UNROLL(8)
            for (unsigned j = 0; j < steps; ++j)
                for (unsigned g = 0; g < Groups; ++g)
                    t[g] = s.x[j][g] = V::Xor(s.x[j][g], V::Subst(t[g], s.subst));
            for (unsigned g = 0; g < Groups; ++g)
                t[g] = V::AddByte(t[g], static_cast<std::uint8_t>(i));
        }
    }

    // Lane l's bytes of row[] (one register per position) into or out of
    // the context's bytes.
    static void Gather(T row[][Groups], unsigned n, const std::uint8_t* const src[], unsigned k,
                       unsigned offset) noexcept
    {
        std::uint8_t bytes[Lanes];
        for (unsigned j = 0; j < n; ++j) {
            std::memset(bytes, 0, sizeof bytes);
            for (unsigned l = 0; l < k; ++l)
                bytes[l] = src[l][offset + j];
            for (unsigned g = 0; g < Groups; ++g)
                row[j][g] = V::Load(&bytes[g * G]);
        }
    }

    static void Scatter(const T row[][Groups], unsigned n, std::uint8_t* const dst[], unsigned k,
                        unsigned offset) noexcept
    {
        std::uint8_t bytes[Lanes];
        for (unsigned j = 0; j < n; ++j) {
            for (unsigned g = 0; g < Groups; ++g)
                V::Store(&bytes[g * G], row[j][g]);
            for (unsigned l = 0; l < k; ++l)
                dst[l][offset + j] = bytes[l];
        }
    }

    static void Update(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                       std::uint32_t blocks) noexcept
    {
        TState s;
        V::LoadTables(s.subst);

        // Lanes from k on digest a block of zeros again and again; their
        // results are dropped.
        const std::uint8_t* bytes[Lanes];
        std::uint8_t* out[Lanes];
        for (unsigned l = 0; l < k; ++l)
            bytes[l] = reinterpret_cast<const std::uint8_t*>(ctx[l]);
        Gather(s.x, 16, bytes, k, offsetof(TMD2Context, Work));
        Gather(s.c, 16, bytes, k, offsetof(TMD2Context, Checksum));
        Gather(&s.last, 1, bytes, k, offsetof(TMD2Context, Last));

        alignas(16) static constexpr std::uint8_t kZeros[16] = {};
        const std::uint8_t* in[Lanes];
        for (unsigned l = 0; l < Lanes; ++l)
            in[l] = l < k ? data[l] : kZeros;
        const std::size_t stride[2] = {0, 16};

        TBlock block;
        for (std::uint32_t b = 0; b < blocks; ++b) {
            for (unsigned l0 = 0; l0 < Lanes; l0 += 16) {
                __m128i rows[16];
                for (unsigned r = 0; r < 16; ++r)
                    rows[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[l0 + r]));
                std::uint8_t cols[16][16];
                Transpose16(rows, cols);
                for (unsigned j = 0; j < 16; ++j)
                    std::memcpy(&block.m[j][l0], cols[j], 16);
            }
            for (unsigned l = 0; l < Lanes; ++l)
                in[l] += stride[l < k];
            AddBlock(s, block);
            Transform(s);
        }

        for (unsigned l = 0; l < k; ++l)
            out[l] = reinterpret_cast<std::uint8_t*>(ctx[l]);
        Scatter(s.x, 16, out, k, offsetof(TMD2Context, Work));
        Scatter(s.c, 16, out, k, offsetof(TMD2Context, Checksum));
        Scatter(&s.last, 1, out, k, offsetof(TMD2Context, Last));
    }
};

// The kernel of a level: Groups groups of V's lanes, or one group when the
// caller's lanes fit in it, so that a few lanes do not pay for idle ones.
// Below MinLanes active lanes a group costs more than the portable kernel
// takes for them: they go through it, at most MD2_PORTABLE_LANES at a time
// and in chunks as even as may be (one or two lanes, it hands on to the
// single stream).
template <class V, unsigned Groups, unsigned MinLanes>
void SimdLanesUpdate(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                     std::uint32_t blocks) noexcept
{
    if (k < MinLanes) {
        const unsigned chunks = (k + MD2_PORTABLE_LANES - 1) / MD2_PORTABLE_LANES;
        for (unsigned c = 0, l = 0; c < chunks; ++c) {
            const unsigned n = (k - l) / (chunks - c);
            MD2LanesPortable(ctx + l, data + l, n, blocks);
            l += n;
        }
        return;
    }
    if (Groups > 1 && k <= V::Bytes)
        TMD2Simd<V, 1>::Update(ctx, data, k, blocks);
    else
        TMD2Simd<V, Groups>::Update(ctx, data, k, blocks);
}

}  // namespace
}  // namespace MD
