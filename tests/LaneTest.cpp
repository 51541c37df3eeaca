// The MD2 lane kernels of every level this machine runs against the
// single-lane engine and Nettle, and the batch service against Nettle: mixed
// lengths in one batch, lanes finishing and being refilled at every offset of
// the others, feeds of random sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "engines/MD2Lanes.h"
#include "service/HashBatch.h"
#include "tests/Md2LiveState.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::Md2LiveState;
using testsupport::OracleDigest;
using testsupport::RandomBytes;

namespace {

std::string Md2Oracle(std::string_view message)
{
    return OracleDigest(HASH_MD2, message);
}

// Every MD2 lane kernel this machine runs, one level at a time: what
// MD2LaneKernel(level) gives for each level up to CpuLevel().
std::vector<const MD::TMD2LaneKernel*> Md2KernelsHere()
{
    std::vector<const MD::TMD2LaneKernel*> kernels;
    for (unsigned v = 0; v <= static_cast<unsigned>(MD::CpuLevel()); ++v)
        kernels.push_back(&MD::MD2LaneKernel(static_cast<MD::TCpuLevel>(v)));
    return kernels;
}

std::string KernelName(const MD::TMD2LaneKernel& kernel)
{
    return std::string(MD::CpuLevelName(kernel.Level)) + " kernel, " + std::to_string(kernel.Lanes) + " lanes";
}

// Each level gets the best kernel at or below it, never one above it or
// above what the machine runs; on x86 every level from SSSE3 up has its own.
TEST(MD2LaneKernels, EachLevelGetsItsOwnKernel)
{
    using MD::TCpuLevel;
    const auto expected = [](TCpuLevel level) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
        if (level == TCpuLevel::SSE2)
            return TCpuLevel::Portable;
        return level;
#else
        static_cast<void>(level);
        return TCpuLevel::Portable;
#endif
    };
    const unsigned here = static_cast<unsigned>(MD::CpuLevel());
    for (unsigned v = 0; v < MD::CPU_LEVEL_COUNT; ++v) {
        const auto level = static_cast<TCpuLevel>(v);
        const MD::TMD2LaneKernel& kernel = MD::MD2LaneKernel(level);
        const auto want = expected(static_cast<TCpuLevel>(std::min(v, here)));
        EXPECT_EQ(static_cast<unsigned>(kernel.Level), static_cast<unsigned>(want)) << MD::CpuLevelName(level);
        EXPECT_GE(kernel.Lanes, 8u);
    }
}

// Random states (any Work, Checksum and Last at Position 0), data at odd
// addresses, lane counts from 1 to the kernel's most and the edges of its
// register groups, 0, 1, 3 and 21 blocks: each lane's live state must be the
// one MD2Update leaves, and contexts past k are left alone. Different lanes
// start from different states, so no lane may read another's bytes.
TEST(MD2LaneKernels, EachLaneLeavesTheSingleLaneState)
{
    std::mt19937 rng(20);
    // MD2UpdateLanes itself takes up to MD2_MAX_LANES lanes, more than the
    // portable kernel hands it.
    static constexpr MD::TMD2LaneKernel kUpdateLanes{MD::TCpuLevel::Portable, MD::MD2_MAX_LANES, MD::MD2UpdateLanes};
    std::vector<const MD::TMD2LaneKernel*> kernels = Md2KernelsHere();
    kernels.push_back(&kUpdateLanes);
    for (const MD::TMD2LaneKernel* kernel : kernels) {
        const unsigned lanes = kernel->Lanes;
        std::vector<unsigned> counts{1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, lanes - 1, lanes};
        std::erase_if(counts, [&](unsigned k) { return k == 0 || k > lanes; });
        for (unsigned k : counts) {
            for (std::uint32_t blocks : {0u, 1u, 3u, 21u}) {
                SCOPED_TRACE(KernelName(*kernel) + ", k = " + std::to_string(k) + ", blocks = " + std::to_string(blocks));
                const std::string data = RandomBytes(16 * blocks * lanes + 16, static_cast<std::uint32_t>(rng()));
                std::vector<MD::TMD2Context> states(lanes + 1);
                std::vector<MD::TMD2Context> single(lanes + 1);
                std::vector<MD::TMD2Context*> ctx;
                std::vector<const std::uint8_t*> input;
                for (unsigned l = 0; l <= lanes; ++l) {
                    const std::string random = RandomBytes(sizeof states[l], static_cast<std::uint32_t>(rng()));
                    std::memcpy(&states[l], random.data(), sizeof states[l]);
                    states[l].Position = 0;
                    single[l] = states[l];
                    // Lane l's blocks start l + 1 bytes in: rarely aligned.
                    const auto* own = reinterpret_cast<const std::uint8_t*>(data.data()) + 16 * blocks * (l % lanes) + (l % 16);
                    if (l < k) {
                        MD::MD2Update(&single[l], own, 16 * blocks);
                        ctx.push_back(&states[l]);
                        input.push_back(own);
                    }
                }
                kernel->Update(ctx.data(), input.data(), k, blocks);
                for (unsigned l = 0; l < k; ++l)
                    EXPECT_EQ(Md2LiveState(states[l]), Md2LiveState(single[l])) << "lane " << l;
                for (unsigned l = k; l <= lanes; ++l)
                    EXPECT_EQ(std::memcmp(&states[l], &single[l], sizeof states[l]), 0) << "lane " << l << " was not passed";
            }
        }
    }
}

// Messages of whole blocks of many lengths in one kernel's lanes, driven as
// a batch would: every call advances the lanes still running by the fewest
// blocks any of them has left, so lanes drop out one after the other and k
// shrinks; each finished digest must be Nettle's.
TEST(MD2LaneKernels, WholeBlockMessagesOfManyLengthsMatchNettle)
{
    for (const MD::TMD2LaneKernel* kernel : Md2KernelsHere()) {
        SCOPED_TRACE(KernelName(*kernel));
        const unsigned lanes = kernel->Lanes;
        std::vector<std::string> messages;
        for (unsigned l = 0; l < lanes; ++l)
            messages.push_back(RandomBytes(16 * ((l * 7) % 23 + (l % 3 == 0 ? 0 : 1)), 1000 + l));
        std::vector<MD::TMD2Context> states(lanes);
        std::vector<std::size_t> done(lanes, 0);
        for (MD::TMD2Context& c : states)
            MD::MD2Init(&c);
        for (;;) {
            std::vector<MD::TMD2Context*> ctx;
            std::vector<const std::uint8_t*> input;
            std::vector<unsigned> which;
            std::size_t step = SIZE_MAX;
            for (unsigned l = 0; l < lanes; ++l)
                if (done[l] < messages[l].size()) {
                    ctx.push_back(&states[l]);
                    input.push_back(reinterpret_cast<const std::uint8_t*>(messages[l].data()) + done[l]);
                    which.push_back(l);
                    step = std::min(step, (messages[l].size() - done[l]) / 16);
                }
            if (ctx.empty())
                break;
            kernel->Update(ctx.data(), input.data(), static_cast<unsigned>(ctx.size()), static_cast<std::uint32_t>(step));
            for (unsigned l : which)
                done[l] += 16 * step;
        }
        for (unsigned l = 0; l < lanes; ++l) {
            std::uint8_t digest[MD::DIGEST_SIZE];
            MD::MD2Final(&states[l], digest);
            EXPECT_EQ(testsupport::Hex(digest, sizeof digest), Md2Oracle(messages[l]))
                << "lane " << l << ", " << messages[l].size() << " bytes";
        }
    }
}

// The lengths around the block and chunk boundaries and random ones, all in
// one batch, for lane counts from one to the most.
TEST(HashBatch, MixedLengthsMatchNettle)
{
    std::vector<std::string> owned;
    std::mt19937 rng(12);
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4095u, 4096u, 4097u})
        owned.push_back(RandomBytes(n, static_cast<std::uint32_t>(n)));
    for (int i = 0; i < 12; ++i)
        owned.push_back(RandomBytes(rng() % 9000, static_cast<std::uint32_t>(rng())));
    const std::vector<std::string_view> messages(owned.begin(), owned.end());
    std::vector<std::string> expected;
    for (std::string_view m : messages)
        expected.push_back(Md2Oracle(m));

    for (unsigned lanes : {1u, 2u, 3u, HASH_BATCH_LANES, HASH_BATCH_MAX_LANES}) {
        SCOPED_TRACE("lanes = " + std::to_string(lanes));
        EXPECT_EQ(HashBatchMessages(messages, lanes), expected);
    }
}

TEST(HashBatch, BatchOfOneAndOfNone)
{
    EXPECT_TRUE(HashBatchMessages({}).empty());
    for (std::string_view m : {std::string_view(""), std::string_view("abc"), std::string_view(
             "12345678901234567890123456789012345678901234567890123456789012345678901234567890")})
        EXPECT_EQ(HashBatchMessages({m}), std::vector<std::string>{Md2Oracle(m)}) << m;
}

// Drives a batch by hand the way a reader of files would: each message in
// feeds of random sizes (0 included), a freed lane refilled at once. After
// every Run some busy lane must have used up its input, or the caller could
// not make progress.
std::vector<std::string> DriveInRandomFeeds(const std::vector<std::string>& messages, unsigned lanes,
                                            std::uint32_t seed, std::size_t maxFeed)
{
    std::mt19937 rng(seed);
    THashBatch batch(lanes);
    std::vector<std::string> texts(messages.size(), "unset");
    std::vector<std::size_t> message(batch.Lanes()), fed(batch.Lanes());
    std::size_t next = 0;
    for (;;) {
        for (unsigned i = 0; i < batch.Lanes(); ++i) {
            const int lane = static_cast<int>(i);
            if (!batch.Busy(lane) || batch.Pending(lane) != 0)
                continue;
            const std::string& m = messages[message[i]];
            if (fed[i] == m.size() && rng() % 4 != 0) {
                EXPECT_EQ(batch.Finish(lane, texts[message[i]]), HASH_OK);
                continue;
            }
            const std::size_t n = std::min<std::size_t>(rng() % (maxFeed + 1), m.size() - fed[i]);
            EXPECT_EQ(batch.Feed(lane, m.data() + fed[i], static_cast<std::uint32_t>(n)), HASH_OK);
            fed[i] += n;
        }
        for (int lane; next < messages.size() && (lane = batch.Start()) >= 0; ++next) {
            message[static_cast<unsigned>(lane)] = next;
            fed[static_cast<unsigned>(lane)] = 0;
        }
        bool busy = false;
        for (unsigned i = 0; i < batch.Lanes(); ++i)
            busy = busy || batch.Busy(static_cast<int>(i));
        if (!busy)
            return texts;
        batch.Run();
        bool hungry = false;
        for (unsigned i = 0; i < batch.Lanes(); ++i)
            hungry = hungry || (batch.Busy(static_cast<int>(i)) && batch.Pending(static_cast<int>(i)) == 0);
        EXPECT_TRUE(hungry) << "Run returned with every busy lane still holding input";
        if (!hungry)
            return texts;
    }
}

// One long message beside short ones of every length from 0 to 48: the short
// ones end, and their lanes take the next, at every byte offset of a block and
// with the other lanes at every offset of theirs.
TEST(HashBatch, LanesFinishAndRefillAtEveryOffset)
{
    std::vector<std::string> messages{RandomBytes(16 * 200 + 9, 1)};
    for (std::size_t n = 0; n <= 48; ++n)
        messages.push_back(RandomBytes(n, static_cast<std::uint32_t>(100 + n)));
    messages.push_back(RandomBytes(16 * 150 + 3, 2));
    std::vector<std::string> expected;
    for (const std::string& m : messages)
        expected.push_back(Md2Oracle(m));

    struct Case {
        unsigned lanes;
        std::size_t maxFeed;
    };
    for (const Case c : {Case{2, 7}, Case{3, 40}, Case{HASH_BATCH_LANES, 17}, Case{HASH_BATCH_LANES, 1000},
                         Case{HASH_BATCH_MAX_LANES, 33}}) {
        for (std::uint32_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE("lanes = " + std::to_string(c.lanes) + ", feeds up to " + std::to_string(c.maxFeed) +
                         ", seed " + std::to_string(seed));
            EXPECT_EQ(DriveInRandomFeeds(messages, c.lanes, seed, c.maxFeed), expected);
        }
    }
}

// Misuse is reported, and neither it nor a cancelled lane disturbs the others.
TEST(HashBatch, LaneErrorsAndCancel)
{
    EXPECT_EQ(THashBatch(0).Lanes(), 1u);
    EXPECT_EQ(THashBatch(HASH_BATCH_MAX_LANES + 5).Lanes(), HASH_BATCH_MAX_LANES);

    THashBatch batch(2);
    std::string text = "untouched";
    for (int lane : {-1, 2, 1000}) {
        EXPECT_EQ(batch.Feed(lane, "x", 1), HASH_ERR_NO_CONTEXT);
        EXPECT_EQ(batch.Finish(lane, text), HASH_ERR_NO_CONTEXT);
        EXPECT_EQ(batch.Cancel(lane), HASH_ERR_NO_CONTEXT);
        EXPECT_EQ(batch.Pending(lane), 0u);
        EXPECT_FALSE(batch.Busy(lane));
    }
    EXPECT_EQ(batch.Feed(0, "x", 1), HASH_ERR_NOT_STARTED);
    EXPECT_EQ(batch.Finish(0, text), HASH_ERR_NOT_STARTED);
    EXPECT_EQ(batch.Cancel(0), HASH_ERR_NOT_STARTED);
    EXPECT_EQ(text, "untouched");

    const std::string kept = RandomBytes(1000, 3);
    const int a = batch.Start();
    const int b = batch.Start();
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_NE(a, b);
    EXPECT_EQ(batch.Start(), -1);

    // Lane a takes two feeds without a Run between them: the first buffer is
    // digested by the second Feed and may be overwritten at once.
    std::string first = kept.substr(0, 300);
    ASSERT_EQ(batch.Feed(a, first.data(), 300), HASH_OK);
    ASSERT_EQ(batch.Feed(b, kept.data(), 999), HASH_OK);
    ASSERT_EQ(batch.Feed(a, kept.data() + 300, 700), HASH_OK);
    first.assign(300, '\0');
    batch.Run();
    EXPECT_EQ(batch.Cancel(b), HASH_OK);
    EXPECT_FALSE(batch.Busy(b));
    EXPECT_EQ(batch.Pending(b), 0u);
    EXPECT_EQ(batch.Finish(a, text), HASH_OK);
    EXPECT_EQ(text, Md2Oracle(kept));
    EXPECT_FALSE(batch.Busy(a));

    // A lane freed by Cancel starts afresh.
    const int c = batch.Start();
    ASSERT_GE(c, 0);
    ASSERT_EQ(batch.Feed(c, "abc", 3), HASH_OK);
    batch.Run();
    EXPECT_EQ(batch.Finish(c, text), HASH_OK);
    EXPECT_EQ(text, "da853b0d3f88d99b30283a69e6ded6bb");
}

}  // namespace
