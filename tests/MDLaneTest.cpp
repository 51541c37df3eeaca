// The MD4 and MD5 lane kernels at every level this machine runs, against the
// single-stream frame and Nettle: lanes starting from different states, every
// number of active lanes, input at odd addresses, bit counts about to carry.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "TestSupport.h"

using CryptoAPI::HASH_MD4;
using CryptoAPI::HASH_MD5;
using testsupport::OracleDigest;
using testsupport::RandomBytes;

namespace {

struct TAlgorithm {
    const char* Name;
    std::int32_t Id;
    MD::TTransformProc Transform;
    const MD::TMDLaneKernel& (*Kernel)(MD::TCpuLevel);
};

constexpr TAlgorithm kAlgorithms[] = {
    {"MD4", HASH_MD4, MD::MD4Transform, MD::MD4LaneKernel},
    {"MD5", HASH_MD5, MD::MD5Transform, MD::MD5LaneKernel},
};

// Every level up to what this machine runs; each asks for the best kernel
// at or below it.
std::vector<MD::TCpuLevel> Levels()
{
    std::vector<MD::TCpuLevel> levels;
    for (unsigned i = 0; i < MD::CPU_LEVEL_COUNT; ++i)
        if (static_cast<MD::TCpuLevel>(i) <= MD::CpuLevel())
            levels.push_back(static_cast<MD::TCpuLevel>(i));
    return levels;
}

std::string Final(MD::TMDContext ctx, MD::TTransformProc transform)
{
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MDFinal(&ctx, transform, digest);
    return testsupport::Hex(digest, sizeof digest);
}

// k active lanes (every k up to Lanes, so every number of groups and every
// partly filled group), each with a prefix of its own (0 to 2 blocks, so lanes
// start from different chaining values and counts) and its input at its own
// byte offset, take 1 to 33 blocks in one call: every lane's state and count
// must be what MDUpdate leaves, and its digest Nettle's. A lane reading
// another's words, a transpose mixing words, a pad lane leaking into an
// active one or an aligned load shows up as a wrong lane.
TEST(MDLaneKernels, EveryLaneMatchesTheSingleStreamAndNettle)
{
    const std::string pool = RandomBytes(64 * 64 * 40, 11);
    for (const TAlgorithm& alg : kAlgorithms) {
        for (MD::TCpuLevel level : Levels()) {
            const MD::TMDLaneKernel& kernel = alg.Kernel(level);
            for (unsigned k = 1; k <= kernel.Lanes; ++k) {
                for (std::uint32_t blocks : {1u, 2u, 3u, 16u, 33u}) {
                    SCOPED_TRACE(std::string(alg.Name) + " " + MD::CpuLevelName(kernel.Level) +
                                 ", k = " + std::to_string(k) + ", blocks = " + std::to_string(blocks));
                    std::vector<MD::TMDContext> lanes(k), single(k);
                    std::vector<MD::TMDContext*> ctx(k);
                    std::vector<const std::uint8_t*> data(k);
                    std::vector<std::string> messages(k);
                    for (unsigned l = 0; l < k; ++l) {
                        const std::size_t prefix = 64 * ((l + blocks) % 3);
                        const std::size_t offset = (7 * l + blocks) % 13;
                        const std::size_t start = 64 * 40 * l + offset;
                        messages[l] = pool.substr(start, prefix + 64 * blocks);
                        MD::MDInit(&lanes[l]);
                        MD::MDUpdate(&lanes[l], messages[l].data(), static_cast<std::uint32_t>(prefix), alg.Transform);
                        single[l] = lanes[l];
                        MD::MDUpdate(&single[l], messages[l].data() + prefix, 64 * blocks, alg.Transform);
                        ctx[l] = &lanes[l];
                        data[l] = reinterpret_cast<const std::uint8_t*>(pool.data()) + start + prefix;
                    }
                    kernel.Update(ctx.data(), data.data(), k, blocks);
                    for (unsigned l = 0; l < k; ++l) {
                        EXPECT_EQ(std::memcmp(lanes[l].State, single[l].State, sizeof lanes[l].State), 0) << "lane " << l;
                        EXPECT_EQ(lanes[l].Count[0], single[l].Count[0]) << "lane " << l;
                        EXPECT_EQ(lanes[l].Count[1], single[l].Count[1]) << "lane " << l;
                        EXPECT_EQ(Final(lanes[l], alg.Transform), OracleDigest(alg.Id, messages[l])) << "lane " << l;
                    }
                }
            }
        }
    }
}

// Bit counts just below a carry into the high half, and one about to wrap
// around 2^64: each lane's count after the call must be MDUpdate's, and the
// chaining values must not depend on the count.
TEST(MDLaneKernels, CountsCarryAsMDUpdateCarries)
{
    const std::string pool = RandomBytes(64 * 8 * 64, 5);
    // Whole-block counts (low half, high half): the kernels' contexts hold no
    // buffered bytes.
    constexpr std::uint32_t kCounts[][2] = {
        {0xFFFFFE00u, 0},            // one block reaches 2^32 exactly
        {0xFFFFFC00u, 7},            // two blocks do
        {0xFFFFF000u, 0x12345678u},  // eight blocks do
        {0x00000200u, 0xFFFFFFFFu},  // high half full, no carry
        {0xFFFFFE00u, 0xFFFFFFFFu},  // wraps around 2^64
    };
    for (const TAlgorithm& alg : kAlgorithms) {
        for (MD::TCpuLevel level : Levels()) {
            const MD::TMDLaneKernel& kernel = alg.Kernel(level);
            const unsigned k = kernel.Lanes;
            SCOPED_TRACE(std::string(alg.Name) + " " + MD::CpuLevelName(kernel.Level));
            for (std::uint32_t blocks : {1u, 3u, 8u}) {
                std::vector<MD::TMDContext> lanes(k), single(k);
                std::vector<MD::TMDContext*> ctx(k);
                std::vector<const std::uint8_t*> data(k);
                for (unsigned l = 0; l < k; ++l) {
                    MD::MDInit(&lanes[l]);
                    const auto& c = kCounts[l % std::size(kCounts)];
                    lanes[l].Count[0] = c[0];
                    lanes[l].Count[1] = c[1];
                    lanes[l].State[0] ^= l;
                    single[l] = lanes[l];
                    data[l] = reinterpret_cast<const std::uint8_t*>(pool.data()) + 64 * 8 * l;
                    MD::MDUpdate(&single[l], data[l], 64 * blocks, alg.Transform);
                    ctx[l] = &lanes[l];
                }
                kernel.Update(ctx.data(), data.data(), k, blocks);
                for (unsigned l = 0; l < k; ++l) {
                    SCOPED_TRACE("lane " + std::to_string(l) + ", blocks " + std::to_string(blocks));
                    EXPECT_EQ(std::memcmp(&lanes[l], &single[l], offsetof(MD::TMDContext, Buffer)), 0);
                }
            }
        }
    }
}

}  // namespace
