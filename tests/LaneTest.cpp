// The MD2 lane kernels of every level this machine runs against the
// single-lane engine and Nettle, and the batch service, for every algorithm
// and every level, against the single-stream service and Nettle: mixed
// lengths in one batch, lanes finishing and being refilled at every offset of
// the others, feeds of random sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "engines/LaneKernels.h"
#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "service/HashBatch.h"
#include "tests/Md2LiveState.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::Md2LiveState;
using testsupport::OracleDigest;
using testsupport::RandomBytes;

namespace {

// One algorithm through the kernels of one level.
struct TConfig {
    std::int32_t Id;
    TLaneLevel Level;
    TAlgorithm Algorithm() const { return static_cast<TAlgorithm>(Id); }
};

std::string Describe(const TConfig& c)
{
    return std::string(AlgorithmName(c.Id)) + " at " + LaneLevelName(c.Level);
}

// Every algorithm at every level from portable up to the machine's.
std::vector<TConfig> Configs()
{
    std::vector<TConfig> out;
    for (const TAlgorithmInfo& a : Algorithms())
        for (unsigned l = 0; l <= static_cast<unsigned>(MachineLaneLevel()); ++l)
            out.push_back({a.Id, static_cast<TLaneLevel>(l)});
    return out;
}

// The digest text through HashInit, one HashUpdate and HashFinal.
std::string OneStream(std::int32_t id, std::string_view message)
{
    THashContext ctx{};
    std::string text;
    EXPECT_EQ(HashInit(&ctx, id), HASH_OK);
    EXPECT_EQ(HashUpdate(&ctx, message.data(), static_cast<std::uint32_t>(message.size())), HASH_OK);
    EXPECT_EQ(HashFinal(&ctx, text), HASH_OK);
    return text;
}

// The block size of the algorithm's lane kernels.
std::size_t BlockOf(std::int32_t id)
{
    return id == HASH_MD2 ? 16 : 64;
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

// Random states (any Work, Checksum and Last at Position 0), data at odd
// addresses, lane counts from 1 to the kernel's most, the edges of its
// register groups and both sides of its MinLanes (below it the lanes go
// through the portable kernel in chunks), 0, 1, 3 and 21 blocks: each lane's live state must be the
// one MD2Update leaves, and contexts past k are left alone. Different lanes
// start from different states, so no lane may read another's bytes.
TEST(MD2LaneKernels, EachLaneLeavesTheSingleLaneState)
{
    std::mt19937 rng(20);
    // MD2LanesPortable itself takes up to MD2_MAX_LANES lanes, more than the
    // portable kernel hands it.
    static constexpr MD::TMD2LaneKernel kUpdateLanes{MD::TCpuLevel::Portable, 0, MD::MD2_MAX_LANES, 1, MD::MD2LanesPortable};
    std::vector<const MD::TMD2LaneKernel*> kernels = Md2KernelsHere();
    kernels.push_back(&kUpdateLanes);
    for (const MD::TMD2LaneKernel* kernel : kernels) {
        const unsigned lanes = kernel->Lanes;
        const unsigned min = kernel->MinLanes;
        std::vector<unsigned> counts{1, 2, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127, lanes - 1, lanes,
                                     min - 1, min, min + 1};
        std::erase_if(counts, [&](unsigned k) { return k == 0 || k > lanes; });
        std::sort(counts.begin(), counts.end());
        counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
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
            EXPECT_EQ(testsupport::Hex(digest, sizeof digest), OracleDigest(HASH_MD2, messages[l]))
                << "lane " << l << ", " << messages[l].size() << " bytes";
        }
    }
}

// The lengths around the block and chunk boundaries and random ones, all in
// one batch, for lane counts from one to the kernel's, for every algorithm
// and level; the single-stream service agrees with Nettle on each.
TEST(HashBatch, EveryAlgorithmAndLevelMatchesOneStreamAndNettle)
{
    std::vector<std::string> owned;
    std::mt19937 rng(12);
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 55u, 56u, 63u, 64u, 65u, 4095u, 4096u, 4097u})
        owned.push_back(RandomBytes(n, static_cast<std::uint32_t>(n)));
    for (int i = 0; i < 12; ++i)
        owned.push_back(RandomBytes(rng() % 9000, static_cast<std::uint32_t>(rng())));
    const std::vector<std::string_view> messages(owned.begin(), owned.end());

    for (const TAlgorithmInfo& a : Algorithms()) {
        std::vector<std::string> expected;
        for (std::string_view m : messages) {
            expected.push_back(OracleDigest(a.Id, m));
            EXPECT_EQ(OneStream(a.Id, m), expected.back()) << a.Name << ", " << m.size() << " bytes";
        }
        for (unsigned l = 0; l <= static_cast<unsigned>(MachineLaneLevel()); ++l) {
            const TConfig c{a.Id, static_cast<TLaneLevel>(l)};
            const THashBatch full(c.Algorithm(), 0, c.Level);
            SCOPED_TRACE(Describe(c) + ", kernel at " + LaneLevelName(full.Level()) + " with " +
                         std::to_string(full.Lanes()) + " lanes");
            EXPECT_EQ(full.Algorithm(), c.Algorithm());
            EXPECT_LE(full.Level(), c.Level);
            EXPECT_GE(full.Lanes(), 1u);
            EXPECT_EQ(THashBatch(c.Algorithm(), full.Lanes() + 5, c.Level).Lanes(), full.Lanes());
            EXPECT_EQ(THashBatch(c.Algorithm(), 1, c.Level).Lanes(), 1u);
            for (unsigned lanes : {1u, 2u, 3u, 0u}) {
                SCOPED_TRACE("lanes = " + std::to_string(lanes));
                EXPECT_EQ(HashBatchMessages(c.Algorithm(), messages, lanes, c.Level), expected);
            }
        }
        EXPECT_EQ(HashBatchMessages(static_cast<TAlgorithm>(a.Id), {}), std::vector<std::string>{});
        EXPECT_EQ(HashBatchMessages(static_cast<TAlgorithm>(a.Id), {"abc"}), std::vector<std::string>{OracleDigest(a.Id, "abc")});
    }
    EXPECT_LE(THashBatch(TAlgorithm::MD5).Level(), MachineLaneLevel());
}

// Drives a batch by hand the way a reader of files would: each message in
// feeds of random sizes (0 included), a freed lane refilled at once. A
// message's end comes in every way a caller may give it: End with the last
// feed, End once that feed is digested, Finish with no End, an empty feed
// first; so lanes end in the lanes and in Finish, in the same Runs as lanes
// that go on. After every Run some busy lane must have used up its input, or
// the caller could not make progress.
std::vector<std::string> DriveInRandomFeeds(const TConfig& c, const std::vector<std::string>& messages,
                                            unsigned lanes, std::uint32_t seed, std::size_t maxFeed)
{
    std::mt19937 rng(seed);
    THashBatch batch(c.Algorithm(), lanes, c.Level);
    std::vector<std::string> texts(messages.size(), "unset");
    std::vector<std::size_t> message(batch.Lanes()), fed(batch.Lanes());
    std::vector<char> ended(batch.Lanes());
    std::size_t next = 0;
    for (;;) {
        for (unsigned i = 0; i < batch.Lanes(); ++i) {
            const int lane = static_cast<int>(i);
            if (!batch.Busy(lane) || batch.Pending(lane) != 0)
                continue;
            const std::string& m = messages[message[i]];
            if (ended[i] != 0 || (fed[i] == m.size() && rng() % 4 < 2)) {
                EXPECT_EQ(batch.Finish(lane, texts[message[i]]), HASH_OK);
                continue;
            }
            if (fed[i] == m.size() && rng() % 2 == 0) {
                EXPECT_EQ(batch.End(lane), HASH_OK);
                ended[i] = 1;
                EXPECT_GT(batch.Pending(lane), 0u) << "the end is pending at once";
                continue;
            }
            const std::size_t n = std::min<std::size_t>(rng() % (maxFeed + 1), m.size() - fed[i]);
            EXPECT_EQ(batch.Feed(lane, m.data() + fed[i], static_cast<std::uint32_t>(n)), HASH_OK);
            fed[i] += n;
            if (fed[i] == m.size() && rng() % 2 == 0) {
                EXPECT_EQ(batch.End(lane), HASH_OK);
                ended[i] = 1;
            }
        }
        for (int lane; next < messages.size() && (lane = batch.Start()) >= 0; ++next) {
            message[static_cast<unsigned>(lane)] = next;
            fed[static_cast<unsigned>(lane)] = 0;
            ended[static_cast<unsigned>(lane)] = 0;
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

// Long messages beside short ones of every length up to two blocks and a
// byte: the short ones end, and their lanes take the next, at every byte
// offset of a block and with the other lanes at every offset of theirs.
TEST(HashBatch, LanesFinishAndRefillAtEveryOffset)
{
    for (const TConfig& c : Configs()) {
        const std::size_t block = BlockOf(c.Id);
        std::vector<std::string> messages{RandomBytes(block * 200 + 9, 1)};
        for (std::size_t n = 0; n <= 2 * block + 1; ++n)
            messages.push_back(RandomBytes(n, static_cast<std::uint32_t>(100 + n)));
        messages.push_back(RandomBytes(block * 150 + 3, 2));
        std::vector<std::string> expected;
        for (const std::string& m : messages)
            expected.push_back(OracleDigest(c.Id, m));

        const unsigned full = THashBatch(c.Algorithm(), 0, c.Level).Lanes();
        struct Case {
            unsigned lanes;
            std::size_t maxFeed;
        };
        for (const Case k : {Case{2, 7}, Case{3, 3 * block}, Case{full, block + 1}, Case{full, 1000}}) {
            for (std::uint32_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(Describe(c) + ", lanes = " + std::to_string(k.lanes) + ", feeds up to " +
                             std::to_string(k.maxFeed) + ", seed " + std::to_string(seed));
                EXPECT_EQ(DriveInRandomFeeds(c, messages, k.lanes, seed, k.maxFeed), expected);
            }
        }
    }
}

// Run stops as soon as one lane has used up its input, with the other lanes
// advanced exactly as far, and Finish digests whatever is still pending: input
// a Run has only begun, and input no Run has seen.
TEST(HashBatch, RunStopsAtTheFirstDryLaneAndFinishTakesWhatIsPending)
{
    unsigned multiLane = 0;
    for (const TConfig& c : Configs()) {
        SCOPED_TRACE(Describe(c));
        const std::uint32_t block = static_cast<std::uint32_t>(BlockOf(c.Id));
        const std::string shortOne = RandomBytes(3 * block + 5, 4);
        const std::string longOne = RandomBytes(50 * block + 5, 5);
        const std::string unrun = RandomBytes(7 * block + 3, 6);
        std::string text = "unset";

        // A lone lane: fed and finished with no Run.
        THashBatch one(c.Algorithm(), 1, c.Level);
        const int only = one.Start();
        ASSERT_EQ(only, 0);
        ASSERT_EQ(one.Feed(only, unrun.data(), static_cast<std::uint32_t>(unrun.size())), HASH_OK);
        EXPECT_EQ(one.Pending(only), unrun.size());
        ASSERT_EQ(one.Finish(only, text), HASH_OK);
        EXPECT_EQ(text, OracleDigest(c.Id, unrun));

        THashBatch batch(c.Algorithm(), 3, c.Level);
        if (batch.Lanes() < 3)
            continue;
        ++multiLane;
        const int a = batch.Start();
        const int b = batch.Start();
        const int d = batch.Start();
        ASSERT_EQ(batch.Feed(a, shortOne.data(), static_cast<std::uint32_t>(shortOne.size())), HASH_OK);
        ASSERT_EQ(batch.Feed(b, longOne.data(), static_cast<std::uint32_t>(longOne.size())), HASH_OK);
        ASSERT_EQ(batch.Feed(d, longOne.data(), static_cast<std::uint32_t>(longOne.size())), HASH_OK);
        batch.Run();
        EXPECT_EQ(batch.Pending(a), 0u);
        EXPECT_EQ(batch.Pending(b), longOne.size() - 3 * block);
        EXPECT_EQ(batch.Pending(d), longOne.size() - 3 * block);
        ASSERT_EQ(batch.Finish(b, text), HASH_OK);
        EXPECT_EQ(text, OracleDigest(c.Id, longOne));
        ASSERT_EQ(batch.Finish(a, text), HASH_OK);
        EXPECT_EQ(text, OracleDigest(c.Id, shortOne));
        // Lane d, alone now, runs to its end.
        batch.Run();
        EXPECT_EQ(batch.Pending(d), 0u);
        ASSERT_EQ(batch.Finish(d, text), HASH_OK);
        EXPECT_EQ(text, OracleDigest(c.Id, longOne));
    }
    EXPECT_GT(multiLane, 0u) << "no kernel of three lanes or more";
}

// An ended lane's end goes through the kernel with the other lanes, in the
// same Run: a lane that goes on beside it advances by the ended message's
// blocks and its end's, one block (MD4/MD5: 64 bytes with 9 or more free in
// the last; MD2: the checksum, the padding having completed an open block)
// or two (MD4/MD5 with fewer than 9 free; MD2 at a block boundary: the
// padding block, then the checksum). Finish after such a Run only takes the
// digest; Finish amid the end digests the rest; End with nothing pending
// makes the end pending at once; no Feed follows End.
TEST(HashBatch, AnEndedLaneTakesItsEndThroughTheLanes)
{
    struct Case {
        std::int32_t Id;
        std::uint32_t Rest;       // bytes past 3 whole blocks
        std::uint32_t EndBlocks;  // blocks of the end through the kernel
        std::uint32_t AtOnce;     // of them pending as End returns (MD2: the padding's)
    };
    const Case cases[] = {
        {HASH_MD5, 0, 1, 1},  {HASH_MD5, 5, 1, 1},  {HASH_MD5, 55, 1, 1}, {HASH_MD5, 56, 2, 2},
        {HASH_MD5, 63, 2, 2}, {HASH_MD4, 0, 1, 1},  {HASH_MD4, 56, 2, 2}, {HASH_MD2, 0, 2, 1},
        {HASH_MD2, 1, 1, 1},  {HASH_MD2, 15, 1, 1},
    };
    unsigned multiLane = 0;
    for (const Case& k : cases) {
        for (unsigned l = 0; l <= static_cast<unsigned>(MachineLaneLevel()); ++l) {
            const TConfig c{k.Id, static_cast<TLaneLevel>(l)};
            const std::uint32_t block = static_cast<std::uint32_t>(BlockOf(c.Id));
            SCOPED_TRACE(Describe(c) + ", 3 blocks + " + std::to_string(k.Rest));
            const std::string ending = RandomBytes(3 * block + k.Rest, 40 + k.Rest);
            const std::string going = RandomBytes(60 * block + 7, 41);
            std::string text = "unset";
            THashBatch batch(c.Algorithm(), 3, c.Level);
            if (batch.Lanes() < 3)
                continue;
            ++multiLane;
            const int a = batch.Start();
            const int b = batch.Start();
            ASSERT_EQ(batch.Feed(a, ending.data(), static_cast<std::uint32_t>(ending.size())), HASH_OK);
            ASSERT_EQ(batch.End(a), HASH_OK);
            EXPECT_EQ(batch.Pending(a), ending.size());
            EXPECT_EQ(batch.Feed(a, "x", 1), HASH_ERR_NOT_STARTED);
            EXPECT_EQ(batch.End(a), HASH_ERR_NOT_STARTED);
            ASSERT_EQ(batch.Feed(b, going.data(), static_cast<std::uint32_t>(going.size())), HASH_OK);
            batch.Run();
            EXPECT_EQ(batch.Pending(a), 0u);
            EXPECT_TRUE(batch.Busy(a));
            EXPECT_EQ(batch.Pending(b), going.size() - (3 + k.EndBlocks) * block);
            ASSERT_EQ(batch.Finish(a, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(c.Id, ending));

            // Ended with nothing pending: the end is pending at once, and a
            // Run beside lane b takes it.
            const int e = batch.Start();
            const int d = batch.Start();
            ASSERT_EQ(batch.Feed(e, ending.data(), static_cast<std::uint32_t>(ending.size())), HASH_OK);
            ASSERT_EQ(batch.Feed(d, going.data(), 3 * block), HASH_OK);
            batch.Run();
            ASSERT_EQ(batch.Pending(e), 0u);
            ASSERT_EQ(batch.Pending(d), 0u);
            const std::uint32_t before = batch.Pending(b);
            ASSERT_EQ(batch.End(e), HASH_OK);
            EXPECT_EQ(batch.Pending(e), k.AtOnce * block);
            // Lane d's next feed is one block: with a two-block end the Run
            // stops amid it, and Finish digests the second.
            ASSERT_EQ(batch.Feed(d, going.data() + 3 * block, block), HASH_OK);
            batch.Run();
            EXPECT_EQ(batch.Pending(e), (k.EndBlocks - 1) * block);
            EXPECT_EQ(batch.Pending(b), before - block);
            ASSERT_EQ(batch.Finish(e, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(c.Id, ending));
            ASSERT_EQ(batch.Finish(d, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(c.Id, std::string_view(going).substr(0, 4 * block)));

            // Ended and finished with no Run: the single-lane engine digests
            // all of it.
            const int f = batch.Start();
            ASSERT_EQ(batch.Feed(f, ending.data(), static_cast<std::uint32_t>(ending.size())), HASH_OK);
            ASSERT_EQ(batch.End(f), HASH_OK);
            ASSERT_EQ(batch.Finish(f, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(c.Id, ending));
            ASSERT_EQ(batch.Finish(b, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(c.Id, going));
        }
    }
    EXPECT_GT(multiLane, 0u) << "no kernel of three lanes or more";
    THashBatch batch(TAlgorithm::MD5, 2);
    EXPECT_EQ(batch.End(0), HASH_ERR_NOT_STARTED);
    EXPECT_EQ(batch.End(2), HASH_ERR_NO_CONTEXT);
    EXPECT_EQ(batch.End(-1), HASH_ERR_NO_CONTEXT);
}

// The batch takes the algorithm as an enumeration: a lane count or another
// integer in its place does not compile (THashBatch(16) meant 16 lanes and
// gave a batch of none), and a value cast from an integer that names no
// algorithm is refused at once rather than giving a batch that digests nothing.
static_assert(std::is_constructible_v<THashBatch, TAlgorithm>);
static_assert(std::is_constructible_v<THashBatch, TAlgorithm, unsigned, TLaneLevel>);
static_assert(!std::is_constructible_v<THashBatch, int>);
static_assert(!std::is_constructible_v<THashBatch, std::int32_t, unsigned>);
static_assert(!std::is_constructible_v<THashBatch, unsigned, unsigned, TLaneLevel>);
static_assert(!std::is_convertible_v<TAlgorithm, THashBatch>, "explicit");

// Misuse is reported, and neither it nor a cancelled lane disturbs the
// others; a value that names no algorithm is refused; a move hands over the
// messages in progress and keeps the algorithm.
TEST(HashBatch, LaneErrorsCancelAndMove)
{
    for (std::int32_t none : {0, -1, 0x999}) {
        ASSERT_EQ(FindAlgorithm(none), nullptr);
        EXPECT_THROW(THashBatch(static_cast<TAlgorithm>(none)), std::invalid_argument) << none;
        EXPECT_THROW(HashBatchMessages(static_cast<TAlgorithm>(none), {"abc"}), std::invalid_argument) << none;
    }

    THashBatch batch(TAlgorithm::MD2, 2);
    ASSERT_EQ(batch.Lanes(), 2u);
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
    EXPECT_EQ(text, OracleDigest(HASH_MD2, kept));
    EXPECT_FALSE(batch.Busy(a));

    // A lane freed by Cancel starts afresh.
    const int c = batch.Start();
    ASSERT_GE(c, 0);
    ASSERT_EQ(batch.Feed(c, "abc", 3), HASH_OK);
    batch.Run();
    EXPECT_EQ(batch.Finish(c, text), HASH_OK);
    EXPECT_EQ(text, "da853b0d3f88d99b30283a69e6ded6bb");

    // Half a message, a move, the other half: the digest of the whole, and
    // the batch moved from has no lanes left.
    const int m = batch.Start();
    ASSERT_EQ(batch.Feed(m, kept.data(), 517), HASH_OK);
    batch.Run();
    THashBatch moved(std::move(batch));
    EXPECT_EQ(batch.Lanes(), 0u);
    EXPECT_EQ(batch.Start(), -1);
    EXPECT_EQ(batch.Algorithm(), TAlgorithm::MD2);
    THashBatch assigned(TAlgorithm::MD5);
    assigned = std::move(moved);
    EXPECT_EQ(assigned.Algorithm(), TAlgorithm::MD2);
    ASSERT_TRUE(assigned.Busy(m));
    ASSERT_EQ(assigned.Feed(m, kept.data() + 517, 483), HASH_OK);
    ASSERT_EQ(assigned.Finish(m, text), HASH_OK);
    EXPECT_EQ(text, OracleDigest(HASH_MD2, kept));
}

}  // namespace
