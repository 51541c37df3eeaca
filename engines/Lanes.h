// Lane kernels: whole blocks of several independent messages advanced at
// once, one message per lane. Each algorithm has a portable kernel and may
// have kernels for higher instruction-set levels, each compiled in a source
// of its own with that level's flags; the caller picks one at run time from
// what the processor and the operating system support.
//
// A kernel leaves, lane for lane, exactly the state that the single-lane
// update leaves for the same bytes. Lanes hand their blocks in place; every
// context must be a different state and stand at a block boundary (MD2:
// Position 0; MD4/MD5: no bytes buffered).
#pragma once

#include <cstdint>

#include "engines/MD.h"

namespace MD {

// Instruction-set levels, lowest first. Each includes those below it.
// AVX512 is AVX-512F, BW and VL together.
enum class TCpuLevel : std::uint8_t { Portable, SSE2, SSSE3, SSE41, AVX2, AVX512 };
inline constexpr unsigned CPU_LEVEL_COUNT = 6;

// The highest level that this processor and operating system run (cpuid, and
// XCR0 for the ymm and zmm state); Portable elsewhere than on x86. Detected
// once.
TCpuLevel CpuLevel() noexcept;

// Whether the processor also has AVX-512 VBMI (byte permutes across a whole
// zmm register), which the MD2 kernel of the AVX512 level needs; false
// wherever CpuLevel() is below AVX512.
bool CpuHasAVX512VBMI() noexcept;

// "portable", "sse2", "ssse3", "sse4.1", "avx2", "avx512".
const char* CpuLevelName(TCpuLevel level) noexcept;

// Adds `blocks` whole 16-byte blocks to each of k computations (1 <= k <=
// Lanes): ctx[l] takes 16 * blocks bytes from data[l]. A vector kernel costs
// a whole register group per step however few of its lanes are active; below
// MinLanes active lanes that costs more than the portable kernel of the same
// algorithm would, and the kernel hands the lanes to that one instead. So no
// call is slower than the portable path.
struct TMD2LaneKernel {
    TCpuLevel Level;
    unsigned Lanes;     // the most lanes one call advances
    unsigned MinLanes;  // fewer active lanes go through the portable kernel
    void (*Update)(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept;
};

// Adds `blocks` whole 64-byte blocks to each of k computations (1 <= k <=
// Lanes), chaining values and bit count alike: ctx[l] takes 64 * blocks
// bytes from data[l]. MinLanes as for MD2: fewer active lanes go one after
// the other through the single-stream compression.
struct TMDLaneKernel {
    TCpuLevel Level;
    unsigned Lanes;
    unsigned MinLanes;
    void (*Update)(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept;
};

// The best kernel of the algorithm at or below `max` that this machine runs;
// the portable one when nothing better is there.
const TMD2LaneKernel& MD2LaneKernel(TCpuLevel max) noexcept;
const TMDLaneKernel& MD4LaneKernel(TCpuLevel max) noexcept;
const TMDLaneKernel& MD5LaneKernel(TCpuLevel max) noexcept;

}  // namespace MD
