// The lane kernels of MD4 and MD5 and the choice among them. The portable
// kernel runs each lane's blocks through the single-stream compression; the
// x86 kernels (MDLanesSSE2.cpp, MDLanesAVX2.cpp, MDLanesAVX512.cpp) run many
// lanes per vector.
#include "engines/Lanes.h"
#include "engines/MDLanesX86.h"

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

constexpr TMDLaneKernel kMD4Portable{TCpuLevel::Portable, 1, 1, PortableLanes<MD4Transform>};
constexpr TMDLaneKernel kMD5Portable{TCpuLevel::Portable, 1, 1, PortableLanes<MD5Transform>};

// The best of the kernels (best first) at or below both max and what this
// machine runs; the last one, portable, always qualifies.
template <std::size_t N>
const TMDLaneKernel& Choose(const TMDLaneKernel* const (&kernels)[N], TCpuLevel max) noexcept
{
    const TCpuLevel here = CpuLevel();
    const TCpuLevel level = max < here ? max : here;
    for (const TMDLaneKernel* kernel : kernels)
        if (kernel->Level <= level)
            return *kernel;
    return *kernels[N - 1];
}

}  // namespace

#ifdef MD_LANES_X86
void MD4StreamLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                    std::uint32_t blocks) noexcept
{
    PortableLanes<MD4Transform>(ctx, data, k, blocks);
}

void MD5StreamLanes(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                    std::uint32_t blocks) noexcept
{
    PortableLanes<MD5Transform>(ctx, data, k, blocks);
}
#endif

const TMDLaneKernel& MD4LaneKernel(TCpuLevel max) noexcept
{
#ifdef MD_LANES_X86
    static constexpr const TMDLaneKernel* kKernels[] = {&kMD4LanesAVX512, &kMD4LanesAVX2, &kMD4LanesSSE2,
                                                                &kMD4Portable};
#else
    static constexpr const TMDLaneKernel* kKernels[] = {&kMD4Portable};
#endif
    return Choose(kKernels, max);
}

const TMDLaneKernel& MD5LaneKernel(TCpuLevel max) noexcept
{
#ifdef MD_LANES_X86
    static constexpr const TMDLaneKernel* kKernels[] = {&kMD5LanesAVX512, &kMD5LanesAVX2, &kMD5LanesSSE2,
                                                                &kMD5Portable};
#else
    static constexpr const TMDLaneKernel* kKernels[] = {&kMD5Portable};
#endif
    return Choose(kKernels, max);
}

}  // namespace MD
