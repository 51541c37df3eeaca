// The multi-lane MD2 engine against the single-lane one, and the batch
// service against Nettle: mixed lengths in one batch, lanes finishing and
// being refilled at every offset of the others, feeds of random sizes.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/MD.h"
#include "engines/MD2Lanes.h"
#include "service/HashBatch.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;
using testsupport::RandomBytes;

namespace {

std::string Md2Oracle(std::string_view message)
{
    return OracleDigest(HASH_MD2, message);
}

// Every lane count, lanes starting from different states (each has already
// taken a different number of blocks), 0, 1 and several blocks per call: the
// whole state of each lane, scratch thirds of Work included, must be the one
// the single-lane engine leaves, so no lane reads or writes another's bytes.
TEST(MD2Lanes, EachLaneLeavesTheSingleLaneState)
{
    const std::string data = RandomBytes(16 * 16 * 40, 7);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
    for (unsigned k = 1; k <= MD::MD2_MAX_LANES; ++k) {
        for (std::uint32_t blocks : {0u, 1u, 5u}) {
            SCOPED_TRACE("k = " + std::to_string(k) + ", blocks = " + std::to_string(blocks));
            MD::TMD2Context lanes[MD::MD2_MAX_LANES];
            MD::TMD2Context single[MD::MD2_MAX_LANES];
            MD::TMD2Context* states[MD::MD2_MAX_LANES];
            const std::uint8_t* input[MD::MD2_MAX_LANES];
            for (unsigned l = 0; l < k; ++l) {
                // Lane l starts after l whole blocks of its own prefix.
                const std::uint8_t* own = bytes + 16 * 40 * l;
                std::memset(&lanes[l], 0xA5, sizeof lanes[l]);
                MD::MD2Init(&lanes[l]);
                MD::MD2Update(&lanes[l], own, 16 * l);
                single[l] = lanes[l];
                states[l] = &lanes[l];
                input[l] = own + 16 * l;
                MD::MD2Update(&single[l], input[l], 16 * blocks);
            }
            MD::MD2UpdateLanes(states, input, k, blocks);
            for (unsigned l = 0; l < k; ++l)
                EXPECT_EQ(std::memcmp(&lanes[l], &single[l], sizeof lanes[l]), 0) << "lane " << l;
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
