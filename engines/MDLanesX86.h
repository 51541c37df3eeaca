// The x86 lane kernels of MD4 and MD5, each defined in the source of its
// level (MDLanesSSE2.cpp, MDLanesAVX2.cpp) and chosen in MDLanes.cpp.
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

}  // namespace MD
#endif
