// Each algorithm's lane kernels, best first, the portable one last; one rule
// (ChooseLaneKernel) picks among them. A kernel for a new level is one row
// here, where its algorithm's kernels stand in level order.
#include "engines/LaneKernels.h"
#include "engines/Lanes.h"

#include <cstddef>
#include <cstdint>

namespace MD {
namespace {

// The first kernel of the table at or below max that the machine runs. The
// table lists an algorithm's kernels best first and ends with the portable
// one, which every machine runs.
template <class TContext, std::size_t N>
const TLaneKernel<TContext>& ChooseLaneKernel(const TLaneKernel<TContext>* const (&table)[N], TCpuLevel max,
                                              const TCpuMachine& machine) noexcept
{
    for (const TLaneKernel<TContext>* kernel : table)
        if (kernel->Level <= max && kernel->Level <= machine.Level && (kernel->Needs & ~machine.Features) == 0)
            return *kernel;
    return *table[N - 1];
}

TCpuMachine ThisMachine() noexcept
{
    return {CpuLevel(), CpuFeatures()};
}

constexpr const TMD2LaneKernel* kMD2Table[] = {
#ifdef MD_LANES_X86
    &kMD2LanesAVX512,
    &kMD2LanesAVX2,
    &kMD2LanesSSE41,
    &kMD2LanesSSSE3,
#endif
    &kMD2LanesPortable,
};

constexpr const TMDLaneKernel* kMD4Table[] = {
#ifdef MD_LANES_X86
    &kMD4LanesAVX512,
    &kMD4LanesAVX2,
    &kMD4LanesSSE2,
#endif
    &kMD4LanesPortable,
};

constexpr const TMDLaneKernel* kMD5Table[] = {
#ifdef MD_LANES_X86
    &kMD5LanesAVX512,
    &kMD5LanesAVX2,
    &kMD5LanesSSE2,
#endif
    &kMD5LanesPortable,
};

}  // namespace

const TMD2LaneKernel& MD2LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept
{
    return ChooseLaneKernel(kMD2Table, max, machine);
}

const TMDLaneKernel& MD4LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept
{
    return ChooseLaneKernel(kMD4Table, max, machine);
}

const TMDLaneKernel& MD5LaneKernel(TCpuLevel max, const TCpuMachine& machine) noexcept
{
    return ChooseLaneKernel(kMD5Table, max, machine);
}

const TMD2LaneKernel& MD2LaneKernel(TCpuLevel max) noexcept
{
    return MD2LaneKernel(max, ThisMachine());
}

const TMDLaneKernel& MD4LaneKernel(TCpuLevel max) noexcept
{
    return MD4LaneKernel(max, ThisMachine());
}

const TMDLaneKernel& MD5LaneKernel(TCpuLevel max) noexcept
{
    return MD5LaneKernel(max, ThisMachine());
}

}  // namespace MD
