// The MD2 lane kernels beyond the portable one, each defined in a source of
// its own compiled for its instruction-set level (MD2LanesSSSE3.cpp,
// MD2LanesSSE41.cpp, MD2LanesAVX2.cpp, MD2LanesAVX512.cpp). Only x86 builds with GCC or clang
// have them; MD2LaneKernel() calls one only where CpuLevel() allows it.
#pragma once

#include "engines/Lanes.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define MD2_X86_LANE_KERNELS 1
#else
#define MD2_X86_LANE_KERNELS 0
#endif

#if MD2_X86_LANE_KERNELS
namespace MD {

extern const TMD2LaneKernel kMD2LanesSSSE3;
extern const TMD2LaneKernel kMD2LanesSSE41;
extern const TMD2LaneKernel kMD2LanesAVX2;
// Only where CpuHasAVX512VBMI() too.
extern const TMD2LaneKernel kMD2LanesAVX512;

}  // namespace MD
#endif
