// The chain that bounds MD2, with nothing else around it: per 16-byte block,
// 18 passes of 48 steps Work[j] ^= S[t], t = Work[j]. No checksum, no block
// copy, no end-of-pass addition. A message of n bytes costs n / 16 + 2 blocks
// (the finish adds the pad block and the checksum block), so that is what
// Blocks(n) gives. Written one step a lookup four ways, each step waiting on
// the table load of the one before, because which way a compiler and a core
// run fastest differs between machines; and two steps a lookup, through the
// engine's pair table V[a][u] = S[a ^ S[u]], three ways: 432 dependent loads
// a block instead of 864. The best of them is the floor the engine is
// measured against. All read the engine's own tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engines/CompilerHints.h"
#include "engines/MDInternal.h"  // the engine's own S table

namespace md2floor {

// Work in memory, a value barrier on every Work byte loaded: the XOR stays as
// wide as the table index, so its result indexes the table with nothing between.
MD_NOINLINE inline void Barrier(std::uint8_t work[48], std::size_t blocks) noexcept
{
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned t = 0;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; ++j) {
                t = MD::ValueBarrier<unsigned>(work[j]) ^ MD::MD2Subst[t];
                work[j] = static_cast<std::uint8_t>(t);
            }
    }
}

// As barrier, but the byte stored is ByteCopy's byte-move copy of t rather
// than the low byte of the register that indexes the table.
MD_NOINLINE inline void Copy(std::uint8_t work[48], std::size_t blocks) noexcept
{
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned t = 0;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; ++j) {
                t = MD::ValueBarrier<unsigned>(work[j]) ^ MD::MD2Subst[t];
                work[j] = MD::ByteCopy(t);
            }
    }
}

// The expression as it stands, left to the compiler.
MD_NOINLINE inline void Plain(std::uint8_t work[48], std::size_t blocks) noexcept
{
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t t = 0;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; ++j)
                t = work[j] = static_cast<std::uint8_t>(work[j] ^ MD::MD2Subst[t]);
    }
}

// Pointer chasing: the table is aligned to 256 bytes, so the address of S[t]
// is S | t, and the chain is carried as that address. Each link is one load
// from a single register and one XOR with (S | Work[j]), computed off the
// chain; the barrier hides that value's make-up, so the compiler cannot split
// the address back into base and index.
MD_NOINLINE inline void Chase(std::uint8_t work[48], std::size_t blocks) noexcept
{
    const auto base = reinterpret_cast<std::uintptr_t>(MD::MD2Subst);
    if ((base & 0xFF) != 0) {
        std::fputs("MD2Floor.h: MD2Subst is not aligned to 256 bytes; the chase kernel needs it\n", stderr);
        std::abort();
    }
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uintptr_t a = base;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; ++j) {
                const std::uintptr_t x = MD::ValueBarrier<std::uintptr_t>(base | work[j]);
                a = x ^ *reinterpret_cast<const std::uint8_t*>(a);
                work[j] = static_cast<std::uint8_t>(a);
            }
    }
}

// Two steps a lookup, as written: t = Work[j + 1] ^ V[Work[j]][t], with
// Work[j] ^= S[t] beside the chain, and the row that the next pass looks up
// at j fetched as soon as Work[j] is written (four lines, as for rows
// aligned to 256 bytes).
MD_NOINLINE inline void PairPlain(std::uint8_t work[48], std::size_t blocks) noexcept
{
    const std::uint8_t* v = MD::MD2Pair.v;
    for (std::size_t b = 0; b < blocks; ++b) {
        std::uint8_t t = 0;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; j += 2) {
                const std::uint8_t a = work[j];
                work[j] = static_cast<std::uint8_t>(a ^ MD::MD2Subst[t]);
                for (unsigned line = 0; line < 256; line += 64)
                    __builtin_prefetch(v + work[j] * MD::MD2_PAIR_ROW + line);
                t = work[j + 1] = static_cast<std::uint8_t>(work[j + 1] ^ v[a * MD::MD2_PAIR_ROW + t]);
            }
    }
}

// One pair with the engine's barriers: the row's address in one register and
// the XOR as wide as the index, so that a link is one load from row + t and
// one XOR; when fetch, the rows of the pair four ahead are fetched first
// (prefetcht0 where there is one, a load of each line on i686 without SSE).
template <bool fetch>
[[gnu::always_inline]] inline unsigned FloorPair(std::uint8_t* work, unsigned j, unsigned t) noexcept
{
    const std::uint8_t* v = MD::MD2Pair.v;
    if constexpr (fetch) {
        const std::uint8_t* row = v + work[(j + 8) % 48] * MD::MD2_PAIR_ROW;
        for (unsigned line : {0u, 64u, 128u, 192u, 255u}) {
#if defined(__GNUC__) && defined(__i386__) && !defined(__SSE__)
            asm volatile("cmpb $0, %0" : : "m"(row[line]) : "cc");
#else
            __builtin_prefetch(row + line);
#endif
        }
    }
    work = MD::ValueBarrier(work);
    const unsigned a = work[j];
    const std::uint8_t* row = MD::ValueBarrier(v + a * MD::MD2_PAIR_ROW);
    work[j] = static_cast<std::uint8_t>(a ^ MD::MD2Subst[t]);
    t = MD::ValueBarrier<unsigned>(work[j + 1]) ^ row[t];
    work[j + 1] = MD::ByteCopyApart(t);
    return t;
}

template <bool fetch>
MD_NOINLINE inline void PairKernel(std::uint8_t work[48], std::size_t blocks) noexcept
{
    for (std::size_t b = 0; b < blocks; ++b) {
        unsigned t = 0;
        for (unsigned i = 0; i < 18; ++i)
            for (unsigned j = 0; j < 48; j += 2)
                t = FloorPair<fetch>(work, j, t);
    }
}

inline constexpr std::size_t Blocks(std::size_t messageBytes) noexcept
{
    return messageBytes / 16 + 2;
}

struct TKernel {
    const char* name;
    void (*run)(std::uint8_t work[48], std::size_t blocks) noexcept;
};

inline constexpr TKernel kKernels[] = {{"barrier", Barrier},      {"copy", Copy},
                                       {"plain", Plain},          {"chase", Chase},
                                       {"pair-plain", PairPlain}, {"pair", PairKernel<false>},
                                       {"pair-fetch", PairKernel<true>}};

}  // namespace md2floor
