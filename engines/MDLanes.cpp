// The lane kernels of MD4 and MD5 and the choice among them. The portable
// kernel runs each lane's blocks through the single-stream compression.
#include <algorithm>

#include "engines/Lanes.h"

namespace MD {
namespace {

template <TTransformProc Transform>
void PortableLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept
{
    for (unsigned l = 0; l < k; ++l)
        MDUpdate(ctx[l], data[l], 64 * blocks, Transform);
}

constexpr TMDLaneKernel kMD4Portable{TCpuLevel::Portable, 1, PortableLanes<MD4Transform>};
constexpr TMDLaneKernel kMD5Portable{TCpuLevel::Portable, 1, PortableLanes<MD5Transform>};

}  // namespace

const TMDLaneKernel& MD4LaneKernel(TCpuLevel) noexcept
{
    return kMD4Portable;
}

const TMDLaneKernel& MD5LaneKernel(TCpuLevel) noexcept
{
    return kMD5Portable;
}

}  // namespace MD
