// Lane kernels: whole blocks of several independent messages advanced at
// once, one message per lane. Each algorithm has a portable kernel and may
// have kernels for higher instruction-set levels, each compiled in a source
// of its own with that level's flags (LaneKernels.h lists them); one ordered
// table per algorithm, and one rule over it (LaneTables.cpp), picks a kernel
// at run time from what the processor and the operating system support.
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

// Features beyond a level that a kernel may need, one bit each.
enum TCpuFeature : std::uint32_t {
    CPU_AVX512VBMI = 1u << 0,  // byte permutes across a whole zmm register
};

// The highest level that this processor and operating system run (cpuid, and
// XCR0 for the ymm and zmm state); Portable elsewhere than on x86. Detected
// once, with the features.
TCpuLevel CpuLevel() noexcept;
// The TCpuFeature bits this machine has; none of the AVX-512 ones where
// CpuLevel() is below AVX512.
std::uint32_t CpuFeatures() noexcept;

// "portable", "sse2", "ssse3", "sse4.1", "avx2", "avx512"; "unknown" for a
// value that names no level.
const char* CpuLevelName(TCpuLevel level) noexcept;

// One lane kernel of the algorithm whose engine state is TContext. Update
// adds `blocks` whole blocks (MD2 16 bytes, MD4 and MD5 64 bytes, counts
// included) to each of k computations (1 <= k <= Lanes): ctx[l] takes the
// blocks from data[l]. A vector kernel costs a whole register group per step
// however few of its lanes are active; below MinLanes active lanes that costs
// more than the portable path of the same algorithm would, and the kernel
// hands the lanes to that one instead. The portable MD2 kernel in turn hands
// fewer than its MinLanes lanes to the single-stream engine, one after the
// other (MD4's and MD5's are the single stream). Each MinLanes is the lane
// count, measured per active lane, from which the kernel passes the path
// below it; so no call is slower than the single stream.
template <class TContext>
struct TLaneKernel {
    TCpuLevel Level;
    std::uint32_t Needs;  // TCpuFeature bits the kernel needs beyond its level
    unsigned Lanes;       // the most lanes one call advances
    unsigned MinLanes;    // fewer active lanes go the portable way (MD2's portable kernel: the single stream)
    void (*Update)(TContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept;
};
using TMD2LaneKernel = TLaneKernel<TMD2Context>;
using TMDLaneKernel = TLaneKernel<TMDContext>;

// A machine as the choice of a kernel sees it.
struct TCpuMachine {
    TCpuLevel Level;
    std::uint32_t Features;  // TCpuFeature bits
};

// The kernel of each algorithm for a level: the best one at or below max
// that the machine runs (its level, and every feature the kernel Needs); the
// portable one when nothing better is there. Without a machine, this one
// (CpuLevel(), CpuFeatures()).
const TMD2LaneKernel& MD2LaneKernel(TCpuLevel max) noexcept;
const TMDLaneKernel& MD4LaneKernel(TCpuLevel max) noexcept;
const TMDLaneKernel& MD5LaneKernel(TCpuLevel max) noexcept;
const TMD2LaneKernel& MD2LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept;
const TMDLaneKernel& MD4LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept;
const TMDLaneKernel& MD5LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept;

}  // namespace MD
