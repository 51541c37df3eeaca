// The x86 lane kernels of MD4 and MD5, each defined in the source of its
// level (MDLanesSSE2.cpp, MDLanesAVX2.cpp, MDLanesAVX512.cpp) and chosen in
// MDLanes.cpp.
#pragma once

#include "engines/Lanes.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MD_LANES_X86 1

namespace MD {

// Up to four interleaved groups of 4 lanes (16): SSE2, every x86-64 processor.
extern const TMDLaneKernel kMD4LanesSSE2;
extern const TMDLaneKernel kMD5LanesSSE2;
// Up to four interleaved groups of 8 lanes (32).
extern const TMDLaneKernel kMD4LanesAVX2;
extern const TMDLaneKernel kMD5LanesAVX2;
// Up to two interleaved groups of 16 lanes (32).
extern const TMDLaneKernel kMD4LanesAVX512;
extern const TMDLaneKernel kMD5LanesAVX512;

// The portable kernels' updates, defined in MDLanes.cpp (compiled for no
// particular level): each lane through the single-stream compression. The
// vector kernels hand them calls with fewer than MinLanes lanes.
void MD4StreamLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                    std::uint32_t blocks) noexcept;
void MD5StreamLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                    std::uint32_t blocks) noexcept;

}  // namespace MD
#endif
