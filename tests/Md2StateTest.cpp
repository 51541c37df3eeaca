// MD2Update takes whole blocks at once when it is at a block boundary; the
// live state it leaves must be what adding the same bytes one at a time
// through MD2AddByte leaves, from any position and for any count. The
// transform takes its steps in pairs through a second table; here it is held
// to RFC 1319's procedure as written, step by step, and to Nettle.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engines/MD.h"
#include "engines/MDInternal.h"  // MD2AddByte
#include "tests/Md2LiveState.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::Md2LiveState;

// RFC 1319's procedure as written, one byte and one step at a time, on the
// engine's record: the reference for the live state.
void ReferenceTransform(std::uint8_t x[48])
{
    unsigned t = 0;
    for (unsigned i = 0; i < 18; ++i) {
        for (unsigned j = 0; j < 48; ++j)
            t = x[j] = static_cast<std::uint8_t>(x[j] ^ MD::MD2Subst[t]);
        t = (t + i) & 0xFF;
    }
}

void ReferenceAddByte(MD::TMD2Context& ctx, std::uint8_t b)
{
    const unsigned c = ctx.Position;
    ctx.Work[16 + c] = b;
    ctx.Work[32 + c] = static_cast<std::uint8_t>(ctx.Work[c] ^ b);
    ctx.Checksum[c] = static_cast<std::uint8_t>(ctx.Checksum[c] ^ MD::MD2Subst[b ^ ctx.Last]);
    ctx.Last = ctx.Checksum[c];
    ctx.Position = static_cast<std::uint8_t>((c + 1) % 16);
    if (ctx.Position == 0)
        ReferenceTransform(ctx.Work);
}

// A state that some message could have left: random digest state, checksum
// and position, the pending bytes and their XORs in place, Last the checksum
// byte before the position, and junk in the rest of Work.
MD::TMD2Context RandomState(std::mt19937& rng)
{
    MD::TMD2Context ctx;
    for (auto& b : ctx.Work)
        b = static_cast<std::uint8_t>(rng());
    for (auto& b : ctx.Checksum)
        b = static_cast<std::uint8_t>(rng());
    ctx.Position = static_cast<std::uint8_t>(rng() % 16);
    for (unsigned j = 0; j < ctx.Position; ++j)
        ctx.Work[32 + j] = static_cast<std::uint8_t>(ctx.Work[j] ^ ctx.Work[16 + j]);
    ctx.Last = ctx.Checksum[(ctx.Position + 15) % 16];
    return ctx;
}

TEST(Md2Engine, EveryLengthTo300AndRandomLengthsMatchNettle)
{
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 300; ++n)
        lengths.push_back(n);
    std::mt19937 rng(28);
    for (int i = 0; i < 40; ++i)
        lengths.push_back(rng() % 20000);
    const std::string m = testsupport::RandomBytes(20000, 28);
    for (std::size_t n : lengths) {
        MD::TMD2Context ctx;
        MD::MD2Init(&ctx);
        MD::MD2Update(&ctx, m.data(), static_cast<std::uint32_t>(n));
        std::uint8_t digest[MD::DIGEST_SIZE];
        MD::MD2Final(&ctx, digest);
        EXPECT_EQ(testsupport::Hex(digest, sizeof digest), testsupport::OracleDigest(CryptoAPI::HASH_MD2, m.substr(0, n)))
            << "length " << n;
    }
}

// The transform on arbitrary 48-byte blocks, through both of its callers:
// the byte that completes a block (any bytes in Work[16..47], not only those
// a message leaves), and whole blocks from a random state.
TEST(Md2Engine, TransformIsTheEighteenPassesOnRandomBlocks)
{
    std::mt19937 rng(1319);
    for (int round = 0; round < 3000; ++round) {
        MD::TMD2Context engine = RandomState(rng);
        engine.Position = 15;
        engine.Last = engine.Checksum[14];
        MD::TMD2Context reference = engine;
        const auto b = static_cast<std::uint8_t>(rng());
        MD::MD2AddByte(&engine, b);
        ReferenceAddByte(reference, b);
        ASSERT_EQ(Md2LiveState(engine), Md2LiveState(reference)) << "byte path, round " << round;
    }
    for (int round = 0; round < 3000; ++round) {
        MD::TMD2Context engine = RandomState(rng);
        engine.Position = 0;
        engine.Last = engine.Checksum[15];
        MD::TMD2Context reference = engine;
        const std::string blocks = testsupport::RandomBytes(16 * (1 + rng() % 3), static_cast<std::uint32_t>(rng()));
        MD::MD2Update(&engine, blocks.data(), static_cast<std::uint32_t>(blocks.size()));
        for (char c : blocks)
            ReferenceAddByte(reference, static_cast<std::uint8_t>(c));
        ASSERT_EQ(Md2LiveState(engine), Md2LiveState(reference)) << "block path, round " << round;
    }
}

// From random states, a message split in two at every offset: every position
// in a block meets every way of reaching it, byte path and block path.
TEST(Md2Engine, SplitsAtEveryOffsetFromRandomStatesLeaveTheReferenceState)
{
    std::mt19937 rng(2027);
    for (int round = 0; round < 8; ++round) {
        const MD::TMD2Context start = RandomState(rng);
        const std::string m = testsupport::RandomBytes(150, static_cast<std::uint32_t>(rng()));
        MD::TMD2Context reference = start;
        for (char c : m)
            ReferenceAddByte(reference, static_cast<std::uint8_t>(c));
        for (std::size_t split = 0; split <= m.size(); ++split) {
            MD::TMD2Context engine = start;
            MD::MD2Update(&engine, m.data(), static_cast<std::uint32_t>(split));
            MD::MD2Update(&engine, m.data() + split, static_cast<std::uint32_t>(m.size() - split));
            ASSERT_EQ(Md2LiveState(engine), Md2LiveState(reference))
                << "round " << round << ", position " << unsigned{start.Position} << ", split at " << split;
        }
    }
}

TEST(Md2Engine, UpdateLeavesTheStateThatByteAtATimeLeaves)
{
    struct Row {
        std::size_t before;  // bytes added one at a time first: sets Position and Last
        std::size_t count;   // then added in one MD2Update
    };
    const Row rows[] = {
        {0, 0},  {0, 1},  {0, 15}, {0, 16},  {0, 17},  {0, 47},   {0, 48},  {0, 4096},
        {1, 15}, {1, 16}, {1, 31}, {7, 8},   {7, 9},   {7, 100},  {15, 1},  {15, 2},
        {16, 0}, {33, 0}, {33, 5}, {33, 64}, {40, 23}, {45, 4099},
    };
    const std::string m = testsupport::RandomBytes(8192, 7);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.data());
    for (const Row& row : rows) {
        MD::TMD2Context whole;
        MD::TMD2Context single;
        // Different leftovers in the upper two thirds of Work: nothing may read them.
        std::memset(&whole, 0xA5, sizeof whole);
        std::memset(&single, 0x5A, sizeof single);
        MD::MD2Init(&whole);
        MD::MD2Init(&single);
        for (std::size_t i = 0; i < row.before; ++i) {
            MD::MD2AddByte(&whole, bytes[i]);
            MD::MD2AddByte(&single, bytes[i]);
        }
        ASSERT_EQ(Md2LiveState(whole), Md2LiveState(single));
        MD::MD2Update(&whole, bytes + row.before, static_cast<std::uint32_t>(row.count));
        for (std::size_t i = 0; i < row.count; ++i)
            MD::MD2AddByte(&single, bytes[row.before + i]);
        EXPECT_EQ(Md2LiveState(whole), Md2LiveState(single)) << row.before << " then " << row.count;
        // And the digest of the whole prefix is Nettle's.
        std::uint8_t digest[MD::DIGEST_SIZE];
        MD::MD2Final(&whole, digest);
        EXPECT_EQ(testsupport::Hex(digest, sizeof digest),
                  testsupport::OracleDigest(CryptoAPI::HASH_MD2, m.substr(0, row.before + row.count)));
    }
}

}  // namespace
