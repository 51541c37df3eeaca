// Every lane kernel of every algorithm, named kALGLanesLEVEL: the portable
// ones, defined in MD2Lanes.cpp and MDLanes.cpp, and on x86 (GCC or clang)
// one per instruction-set level and algorithm, each defined in the source of
// its level, ALGLanesLEVEL.cpp, compiled for that level alone
// (md2_level_sources). LaneTables.cpp orders them into each algorithm's table.
#pragma once

#include <cstdint>

#include "engines/Lanes.h"
#include "engines/MD.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MD_LANES_X86 1
#endif

namespace MD {

// ---- portable ---------------------------------------------------------------

// The most lanes MD2LanesPortable takes in one call.
inline constexpr unsigned MD2_MAX_LANES = 16;
// The lanes of the portable MD2 kernel: eight keep a core's load and store
// units busy without spilling the lanes' running values out of registers.
inline constexpr unsigned MD2_PORTABLE_LANES = 8;

// The portable updates, compiled for no particular level, which the vector
// kernels hand calls with fewer than MinLanes lanes. MD2's interleaves the
// table lookups of up to MD2_MAX_LANES lanes, and runs one or two lanes
// through the single-stream engine, which is faster there; MD4's and MD5's
// run each lane through the single-stream compression.
void MD2LanesPortable(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept;
void MD4LanesPortable(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept;
void MD5LanesPortable(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept;

extern const TMD2LaneKernel kMD2LanesPortable;  // MD2_PORTABLE_LANES lanes
extern const TMDLaneKernel kMD4LanesPortable;   // one lane
extern const TMDLaneKernel kMD5LanesPortable;

#ifdef MD_LANES_X86
// ---- SSE2: every x86-64 processor --------------------------------------------
// MD4 and MD5: up to four interleaved groups of 4 lanes (16). MD2 has none:
// without pshufb a vector lookup of S costs more than the portable lanes.
extern const TMDLaneKernel kMD4LanesSSE2;
extern const TMDLaneKernel kMD5LanesSSE2;

// ---- SSSE3 -----------------------------------------------------------------------
// MD2: two groups of 16 lanes (32).
extern const TMD2LaneKernel kMD2LanesSSSE3;

// ---- SSE4.1 ----------------------------------------------------------------------
// MD2: two groups of 16 lanes (32), blends for the lookup.
extern const TMD2LaneKernel kMD2LanesSSE41;

// ---- AVX2 ------------------------------------------------------------------------
// MD2: two groups of 32 lanes (64); MD4 and MD5: up to four groups of 8 (32).
extern const TMD2LaneKernel kMD2LanesAVX2;
extern const TMDLaneKernel kMD4LanesAVX2;
extern const TMDLaneKernel kMD5LanesAVX2;

// ---- AVX512 ----------------------------------------------------------------------
// MD2: two groups of 64 lanes (128), also needs VBMI; MD4 and MD5: up to two
// groups of 16 (32).
extern const TMD2LaneKernel kMD2LanesAVX512;
extern const TMDLaneKernel kMD4LanesAVX512;
extern const TMDLaneKernel kMD5LanesAVX512;
#endif

}  // namespace MD
