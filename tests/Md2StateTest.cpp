// MD2Update takes whole blocks at once when it is at a block boundary; the
// live state it leaves must be what adding the same bytes one at a time
// through MD2AddByte leaves, from any position and for any count.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "engines/MD.h"
#include "engines/MDInternal.h"  // MD2AddByte
#include "tests/Md2LiveState.h"
#include "tests/TestSupport.h"

namespace {

using testsupport::Md2LiveState;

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
