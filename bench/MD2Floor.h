// The chain that bounds MD2, with nothing else around it: per 16-byte block,
// 18 passes of 48 steps Work[j] ^= S[t], t = Work[j], each step waiting on the
// table load of the one before. No checksum, no block copy, no end-of-pass
// addition. A message of n bytes costs n / 16 + 2 blocks (the finish adds
// the pad block and the checksum block), so that is what Blocks(n) gives.
// Written four ways, because which way a compiler and a core run fastest
// differs between machines; the best of them is the floor the engine is
// measured against. All read the engine's own table.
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

inline constexpr std::size_t Blocks(std::size_t messageBytes) noexcept
{
    return messageBytes / 16 + 2;
}

struct TKernel {
    const char* name;
    void (*run)(std::uint8_t work[48], std::size_t blocks) noexcept;
};

inline constexpr TKernel kKernels[] = {{"barrier", Barrier}, {"copy", Copy}, {"plain", Plain}, {"chase", Chase}};

}  // namespace md2floor
