// MD4 and MD5 lane kernels at a random level this machine runs: a random
// number of lanes, each from its own state (a prefix of whole blocks and a
// bit count anywhere, near a carry included) and input at its own byte
// offset, advanced by one call of random length. Every lane's chaining values
// and count must be the single stream's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "engines/Lanes.h"
#include "engines/MD.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const bool md5 = in.ConsumeBool();
    const auto level = static_cast<MD::TCpuLevel>(
        in.ConsumeIntegralInRange<unsigned>(0, static_cast<unsigned>(MD::CpuLevel())));
    const MD::TMDLaneKernel& kernel = md5 ? MD::MD5LaneKernel(level) : MD::MD4LaneKernel(level);
    const MD::TTransformProc transform = md5 ? MD::MD5Transform : MD::MD4Transform;
    FUZZ_CHECK(kernel.Level <= level, "the %s kernel for level %s", MD::CpuLevelName(kernel.Level),
               MD::CpuLevelName(level));
    const unsigned k = in.ConsumeIntegralInRange<unsigned>(1, kernel.Lanes);
    const auto blocks = in.ConsumeIntegralInRange<std::uint32_t>(1, 4);

    std::vector<MD::TMDContext> lanes(k), single(k);
    std::vector<MD::TMDContext*> ctx(k);
    std::vector<const std::uint8_t*> input(k);
    std::vector<std::string> owned(k);
    for (unsigned l = 0; l < k; ++l) {
        const auto prefix = in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
        const auto offset = in.ConsumeIntegralInRange<std::size_t>(0, 15);
        // Whole-block counts: the low 9 bits stay clear, so no byte is buffered.
        const std::uint32_t low = in.ConsumeBool() ? 0u - 512 * in.ConsumeIntegralInRange<std::uint32_t>(1, 8)
                                                   : in.ConsumeIntegral<std::uint32_t>() & ~0x1FFu;
        const std::uint32_t high = in.ConsumeIntegral<std::uint32_t>();
        // Lane bytes: the input's next bytes, then a pattern of the lane number.
        std::string bytes = in.ConsumeBytesAsString(offset + 64 * (prefix + blocks));
        bytes.resize(offset + 64 * (prefix + blocks), static_cast<char>(l * 29 + 1));
        owned[l] = std::move(bytes);
        const auto* p = reinterpret_cast<const std::uint8_t*>(owned[l].data()) + offset;
        MD::MDInit(&lanes[l]);
        MD::MDUpdate(&lanes[l], p, 64 * prefix, transform);
        lanes[l].Count[0] = low;
        lanes[l].Count[1] = high;
        single[l] = lanes[l];
        input[l] = p + 64 * prefix;
        MD::MDUpdate(&single[l], input[l], 64 * blocks, transform);
        ctx[l] = &lanes[l];
    }
    kernel.Update(ctx.data(), input.data(), k, blocks);
    for (unsigned l = 0; l < k; ++l)
        FUZZ_CHECK(std::memcmp(&lanes[l], &single[l], offsetof(MD::TMDContext, Buffer)) == 0,
                   "%s %s, lane %u of %u, %u blocks", md5 ? "MD5" : "MD4", MD::CpuLevelName(kernel.Level), l, k,
                   blocks);
    return 0;
}
