// The portable lane kernels of MD4 and MD5: each lane's blocks through the
// single-stream compression, one lane after the other. The x86 kernels
// (MDLanesSSE2.cpp, MDLanesAVX2.cpp, MDLanesAVX512.cpp) run many lanes per
// vector and hand calls with few lanes to these.
#include "engines/LaneKernels.h"

namespace MD {
namespace {

template <TTransformProc Transform>
void PortableLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept
{
    // MDUpdate takes a 32-bit byte count: runs of at most 2^25 blocks (2 GiB).
    constexpr std::uint32_t kRun = std::uint32_t{1} << 25;
    for (unsigned l = 0; l < k; ++l) {
        const std::uint8_t* p = data[l];
        for (std::uint32_t left = blocks; left != 0;) {
            const std::uint32_t n = left < kRun ? left : kRun;
            MDUpdate(ctx[l], p, 64 * n, Transform);
            p += std::size_t{64} * n;
            left -= n;
        }
    }
}

}  // namespace

void MD4LanesPortable(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept
{
    PortableLanes<MD4Transform>(ctx, data, k, blocks);
}

void MD5LanesPortable(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept
{
    PortableLanes<MD5Transform>(ctx, data, k, blocks);
}

extern const TMDLaneKernel kMD4LanesPortable{TCpuLevel::Portable, 0, 1, 1, MD4LanesPortable};
extern const TMDLaneKernel kMD5LanesPortable{TCpuLevel::Portable, 0, 1, 1, MD5LanesPortable};

}  // namespace MD
