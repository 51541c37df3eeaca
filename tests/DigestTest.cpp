// Digests over memory: the RFC test suites, splits of a message, and Nettle as
// an oracle at the block boundaries and for random messages.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <random>
#include <vector>

#include "engines/CryptoUtils.h"
#include "engines/MD.h"
#include "service/CryptoAPI.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;

namespace {

constexpr std::int32_t kAlgorithms[] = {HASH_MD2, HASH_MD4, HASH_MD5};

// Digest of data fed through the service in the given pieces (all at once by default).
std::string ServiceDigest(std::int32_t id, std::string_view data, const std::vector<std::size_t>& pieces = {})
{
    THashContext ctx{};
    EXPECT_EQ(HashInit(&ctx, id), HASH_OK);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        EXPECT_EQ(HashUpdate(&ctx, data.data() + at, static_cast<std::uint32_t>(n)), HASH_OK);
        at += n;
    }
    EXPECT_EQ(HashUpdate(&ctx, data.data() + at, static_cast<std::uint32_t>(data.size() - at)), HASH_OK);
    std::string text = "previous contents";
    EXPECT_EQ(HashFinal(&ctx, text), HASH_OK);
    EXPECT_EQ(ctx.EngineState, nullptr);
    return text;
}

struct Vector {
    std::int32_t id;
    const char* message;
    const char* digest;
};

// Appendix A.5 of RFC 1319, RFC 1320 and RFC 1321.
constexpr const char kDigits80[] = "12345678901234567890123456789012345678901234567890123456789012345678901234567890";
constexpr const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
const Vector kRfcVectors[] = {
    {HASH_MD2, "", "8350e5a3e24c153df2275c9f80692773"},
    {HASH_MD2, "a", "32ec01ec4a6dac72c0ab96fb34c0b5d1"},
    {HASH_MD2, "abc", "da853b0d3f88d99b30283a69e6ded6bb"},
    {HASH_MD2, "message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    {HASH_MD2, "abcdefghijklmnopqrstuvwxyz", "4e8ddff3650292ab5a4108c3aa47940b"},
    {HASH_MD2, kAlnum, "da33def2a42df13975352846c30338cd"},
    {HASH_MD2, kDigits80, "d5976f79d83d3a0dc9806c3c66f3efd8"},
    {HASH_MD4, "", "31d6cfe0d16ae931b73c59d7e0c089c0"},
    {HASH_MD4, "a", "bde52cb31de33e46245e05fbdbd6fb24"},
    {HASH_MD4, "abc", "a448017aaf21d8525fc10ae87aa6729d"},
    {HASH_MD4, "message digest", "d9130a8164549fe818874806e1c7014b"},
    {HASH_MD4, "abcdefghijklmnopqrstuvwxyz", "d79e1c308aa5bbcdeea8ed63df412da9"},
    {HASH_MD4, kAlnum, "043f8582f241db351ce627e153e7f0e4"},
    {HASH_MD4, kDigits80, "e33b4ddc9c38f2199c3e7b164fcc0536"},
    {HASH_MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {HASH_MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {HASH_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {HASH_MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {HASH_MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {HASH_MD5, kAlnum, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {HASH_MD5, kDigits80, "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Digest, RfcTestSuites)
{
    for (const Vector& v : kRfcVectors) {
        SCOPED_TRACE(std::string(testsupport::AlgorithmName(v.id)) + "(\"" + v.message + "\")");
        EXPECT_EQ(ServiceDigest(v.id, v.message), v.digest);
    }
}

// Any split of a message, pieces of 0 bytes included, gives the one-call digest.
class DigestSplits : public testing::TestWithParam<std::int32_t> {};

TEST_P(DigestSplits, AnySplitGivesTheOneCallDigest)
{
    const std::int32_t id = GetParam();
    std::vector<std::string> messages;
    for (const Vector& v : kRfcVectors)
        if (v.id == id)
            messages.emplace_back(v.message);
    messages.push_back(testsupport::RandomBytes(3 * 4096 + 77, 7));

    std::mt19937 rng(20261222);
    for (const std::string& m : messages) {
        SCOPED_TRACE("length " + std::to_string(m.size()));
        const std::string whole = ServiceDigest(id, m);
        EXPECT_EQ(whole, OracleDigest(id, m));

        EXPECT_EQ(ServiceDigest(id, m, std::vector<std::size_t>(m.size(), 1)), whole) << "byte by byte";
        EXPECT_EQ(ServiceDigest(id, m, std::vector<std::size_t>(m.size() / 4096, 4096)), whole) << "4096-byte chunks";
        for (int round = 0; round < 20; ++round) {
            std::vector<std::size_t> pieces;
            for (std::size_t left = m.size(); left > 0;) {
                // One piece in four is empty; the rest are up to 150 bytes.
                const std::size_t n = rng() % 4 == 0 ? 0 : std::min<std::size_t>(left, 1 + rng() % 150);
                pieces.push_back(n);
                left -= n;
            }
            EXPECT_EQ(ServiceDigest(id, m, pieces), whole) << "random split, round " << round;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllAlgorithms, DigestSplits, testing::ValuesIn(kAlgorithms),
                         [](const auto& param) { return testsupport::AlgorithmName(param.param); });

TEST(Digest, MatchesOracleAtBlockBoundariesAndRandomLengths)
{
    std::vector<std::size_t> md2Lengths = {15, 16, 17, 31, 32, 33};
    std::vector<std::size_t> mdLengths = {55, 56, 63, 64, 119, 120};
    std::mt19937 rng(42);
    for (int i = 0; i < 60; ++i) {
        const std::size_t n = rng() % 2000;
        md2Lengths.push_back(n);
        mdLengths.push_back(n);
    }
    for (std::int32_t id : kAlgorithms) {
        for (std::size_t n : id == HASH_MD2 ? md2Lengths : mdLengths) {
            const std::string m = testsupport::RandomBytes(n, static_cast<std::uint32_t>(n));
            EXPECT_EQ(ServiceDigest(id, m), OracleDigest(id, m)) << testsupport::AlgorithmName(id) << " length " << n;
        }
    }
}

// The service's state table, each row from a fresh context.
TEST(Service, StateTable)
{
    struct Row {
        const char* what;
        std::int32_t initId;  // 0: context only cleared, never started
        bool finishFirst;     // run a successful HashFinal before the checks
        std::int32_t update;
        std::int32_t final;
    };
    const Row rows[] = {
        {"cleared, never started", 0, false, HASH_ERR_NOT_STARTED, HASH_ERR_ALGORITHM},
        {"started MD2", HASH_MD2, false, HASH_OK, HASH_OK},
        {"started MD4", HASH_MD4, false, HASH_OK, HASH_OK},
        {"started MD5", HASH_MD5, false, HASH_OK, HASH_OK},
        {"refused id 0x104", 0x104, false, HASH_ERR_NOT_STARTED, HASH_ERR_ALGORITHM},
        {"refused id -1", -1, false, HASH_ERR_NOT_STARTED, HASH_ERR_ALGORITHM},
        {"finished MD2 (final twice)", HASH_MD2, true, HASH_ERR_NOT_STARTED, HASH_ERR_NOT_STARTED},
        {"finished MD5 (final twice)", HASH_MD5, true, HASH_ERR_NOT_STARTED, HASH_ERR_NOT_STARTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        THashContext ctx{};
        if (row.initId != 0) {
            const bool supported = row.initId >= HASH_MD2 && row.initId <= HASH_MD5;
            EXPECT_EQ(HashInit(&ctx, row.initId), supported ? HASH_OK : HASH_ERR_ALGORITHM);
            EXPECT_EQ(ctx.AlgorithmId, row.initId) << "the id is stored even when refused";
            EXPECT_EQ(ctx.EngineState != nullptr, supported);
        }
        std::string text;
        if (row.finishFirst) {
            ASSERT_EQ(HashFinal(&ctx, text), HASH_OK);
        }
        text = "untouched";
        EXPECT_EQ(HashUpdate(&ctx, "x", 1), row.update);
        const std::int32_t final = HashFinal(&ctx, text);
        EXPECT_EQ(final, row.final);
        EXPECT_EQ(ctx.EngineState, nullptr);
        if (final == HASH_OK) {
            EXPECT_EQ(text.size(), 32u);
        } else {
            EXPECT_EQ(text, "untouched");
        }
    }

    std::string text = "untouched";
    EXPECT_EQ(HashInit(nullptr, HASH_MD2), HASH_ERR_NO_CONTEXT);
    EXPECT_EQ(HashUpdate(nullptr, "x", 1), HASH_ERR_NO_CONTEXT);
    EXPECT_EQ(HashFinal(nullptr, text), HASH_ERR_NO_CONTEXT);
    EXPECT_EQ(text, "untouched");
}

// A state under an id the service does not know (a context filled in by hand)
// is neither fed nor finished, and a new start still frees it.
TEST(Service, StateUnderUnsupportedIdIsNotFedOrFinished)
{
    THashContext ctx{};
    ASSERT_EQ(HashInit(&ctx, HASH_MD5), HASH_OK);
    void* const state = ctx.EngineState;
    ctx.AlgorithmId = 0x104;
    std::string text = "untouched";
    EXPECT_EQ(HashUpdate(&ctx, "abc", 3), HASH_ERR_ALGORITHM);
    EXPECT_EQ(HashFinal(&ctx, text), HASH_ERR_ALGORITHM);
    EXPECT_EQ(ctx.EngineState, state);
    EXPECT_EQ(text, "untouched");

    ctx.AlgorithmId = HASH_MD5;
    ASSERT_EQ(HashFinal(&ctx, text), HASH_OK);
    EXPECT_EQ(text, OracleDigest(HASH_MD5, "")) << "nothing was fed under the unknown id";

    // HashInit frees a state whatever id it sits under (LeakSanitizer and
    // ASan's new/delete checks watch this).
    ASSERT_EQ(HashInit(&ctx, HASH_MD2), HASH_OK);
    ctx.AlgorithmId = 0;
    ASSERT_EQ(HashInit(&ctx, HASH_MD5), HASH_OK);
    ASSERT_EQ(HashFinal(&ctx, text), HASH_OK);
    EXPECT_EQ(text, OracleDigest(HASH_MD5, ""));
}

TEST(Service, AlgorithmNamesRoundTrip)
{
    struct Named {
        std::int32_t id;
        const char* name;
        const char* otherCases[2];
    };
    const Named named[] = {
        {HASH_MD2, "MD2", {"md2", "mD2"}},
        {HASH_MD4, "MD4", {"md4", "Md4"}},
        {HASH_MD5, "MD5", {"md5", "mD5"}},
    };
    for (const Named& n : named) {
        SCOPED_TRACE(n.name);
        ASSERT_NE(AlgorithmName(n.id), nullptr);
        EXPECT_STREQ(AlgorithmName(n.id), n.name);
        EXPECT_EQ(AlgorithmByName(n.name), n.id);
        for (const char* other : n.otherCases)
            EXPECT_EQ(AlgorithmByName(other), n.id) << other;
    }

    for (std::int32_t id : {0, HASH_MD2 - 1, HASH_MD5 + 1, -1, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(AlgorithmName(id), nullptr) << "id " << id;
    }
    // "MD\x15" differs from "MD5" only in bit 0x20, which a case fold by
    // bit-or would ignore; "MD5\0" carries a NUL that a C-string compare would stop at.
    for (std::string_view name : {std::string_view(""), std::string_view("MD"), std::string_view("MD6"),
                                  std::string_view("MD55"), std::string_view(" MD5"), std::string_view("MD5 "),
                                  std::string_view("MD\x15"), std::string_view("MD5\0", 4), std::string_view("SHA1")}) {
        EXPECT_EQ(AlgorithmByName(name), 0) << '"' << name << '"';
    }
}

TEST(Service, EmptyUpdateAndRestartChangeNothing)
{
    THashContext ctx{};
    ASSERT_EQ(HashInit(&ctx, HASH_MD4), HASH_OK);
    EXPECT_EQ(HashUpdate(&ctx, nullptr, 0), HASH_OK) << "a count of 0 reads nothing";
    // Starting again over a running digest releases it (LeakSanitizer would
    // report the old state otherwise) and starts from nothing.
    ASSERT_EQ(HashInit(&ctx, HASH_MD2), HASH_OK);
    EXPECT_EQ(HashUpdate(&ctx, "abc", 3), HASH_OK);
    std::string text;
    ASSERT_EQ(HashFinal(&ctx, text), HASH_OK);
    EXPECT_EQ(text, "da853b0d3f88d99b30283a69e6ded6bb");
    ASSERT_EQ(HashInit(&ctx, HASH_MD5), HASH_OK);
    EXPECT_EQ(HashInit(&ctx, 7), HASH_ERR_ALGORITHM);
    EXPECT_EQ(ctx.EngineState, nullptr);
}

// Engine properties the service cannot show: leftovers in uncleared memory,
// the context each final leaves, and the 64-bit bit count.

// Runs one engine over a message from a context that starts full of garbage.
struct EngineRun {
    std::int32_t id;
    std::string text;      // digest text of the 16 bytes the final wrote
    bool contextZeroed;    // every byte of the context is 0 after the final
};

template <class Context, class Init, class Update, class Final>
EngineRun RunEngine(std::int32_t id, std::string_view message, Init init, Update update, Final final)
{
    Context ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    init(&ctx);
    update(&ctx, message.data(), static_cast<std::uint32_t>(message.size()));
    std::uint8_t digest[MD::DIGEST_SIZE];
    std::memset(digest, 0xEE, sizeof digest);
    final(&ctx, digest);
    const std::vector<std::uint8_t> zeros(sizeof ctx, 0);
    return {id, testsupport::Hex(digest, sizeof digest), std::memcmp(&ctx, zeros.data(), sizeof ctx) == 0};
}

TEST(Engines, FinalsWriteTheDigestAndZeroTheContext)
{
    const auto md45 = [](std::int32_t id, MD::TTransformProc transform) {
        return RunEngine<MD::TMDContext>(
            id, "abc", MD::MDInit,
            [=](MD::TMDContext* c, const void* p, std::uint32_t n) { MD::MDUpdate(c, p, n, transform); },
            [=](MD::TMDContext* c, std::uint8_t* d) { MD::MDFinal(c, transform, d); });
    };
    const EngineRun runs[] = {
        RunEngine<MD::TMD2Context>(HASH_MD2, "abc", MD::MD2Init, MD::MD2Update, MD::MD2Final),
        md45(HASH_MD4, MD::MD4Transform),
        md45(HASH_MD5, MD::MD5Transform),
    };
    for (const EngineRun& run : runs) {
        SCOPED_TRACE(testsupport::AlgorithmName(run.id));
        EXPECT_EQ(run.text, OracleDigest(run.id, "abc"));
        EXPECT_TRUE(run.contextZeroed);
    }
}

// Nettle's MD4 and MD5 contexts keep the same state as ours in another form:
// chaining values, the count of whole blocks and the bytes of the last one.
template <class NettleContext>
void MirrorInto(const MD::TMDContext& ours, NettleContext& theirs)
{
    const std::uint64_t bits = (static_cast<std::uint64_t>(ours.Count[1]) << 32) | ours.Count[0];
    std::memcpy(theirs.state, ours.State, sizeof ours.State);
    theirs.count = bits >> 9;
    theirs.index = static_cast<unsigned>((bits >> 3) & 63);
    std::memcpy(theirs.block, ours.Buffer, theirs.index);
}

// Finishes ours and a mirrored Nettle context after feeding both the same tail.
std::string FinishBoth(std::int32_t id, MD::TMDContext& ctx, std::string_view tail, std::string& nettle)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(tail.data());
    std::uint8_t digest[MD::DIGEST_SIZE];
    if (id == HASH_MD4) {
        md4_ctx theirs;
        MirrorInto(ctx, theirs);
        md4_update(&theirs, tail.size(), p);
        md4_digest(&theirs, sizeof digest, digest);
    } else {
        md5_ctx theirs;
        MirrorInto(ctx, theirs);
        md5_update(&theirs, tail.size(), p);
        md5_digest(&theirs, sizeof digest, digest);
    }
    nettle = testsupport::Hex(digest, sizeof digest);
    const MD::TTransformProc transform = id == HASH_MD4 ? MD::MD4Transform : MD::MD5Transform;
    MD::MDUpdate(&ctx, tail.data(), static_cast<std::uint32_t>(tail.size()), transform);
    MD::MDFinal(&ctx, transform, digest);
    return testsupport::Hex(digest, sizeof digest);
}

// Both halves of the bit count reach the padding, from states that only
// messages of gigabytes would reach otherwise.
TEST(Engines, BitCountFromAnyStateMatchesNettle)
{
    struct Case {
        std::uint32_t low, high;  // bit count before the tail
        std::size_t tail;         // bytes fed before the final
    };
    const Case cases[] = {
        {0xFFFFFFF8u, 5, 1},            // 63 bytes buffered; the tail carries into the high half
        {0x00000000u, 0xFFFFFFFFu, 0},  // high half all ones, nothing buffered
        {0x000001F0u, 0x80000001u, 100},
        {0xFFFFFFE0u, 3, 0},            // 60 bytes buffered: the padding takes two blocks
        {0x12345A78u, 0x0000ABCDu, 1000},
    };
    for (std::int32_t id : {HASH_MD4, HASH_MD5}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(testsupport::AlgorithmName(id)) + " from count " + std::to_string(c.high) + ":" +
                         std::to_string(c.low) + " plus " + std::to_string(c.tail) + " bytes");
            MD::TMDContext ctx;
            MD::MDInit(&ctx);
            ctx.State[0] ^= c.low;
            ctx.State[3] ^= c.high;
            ctx.Count[0] = c.low;
            ctx.Count[1] = c.high;
            const std::string buffered = testsupport::RandomBytes(sizeof ctx.Buffer, c.low);
            std::memcpy(ctx.Buffer, buffered.data(), sizeof ctx.Buffer);
            std::string nettle;
            EXPECT_EQ(FinishBoth(id, ctx, testsupport::RandomBytes(c.tail, c.high), nettle), nettle);
        }
    }
}

// A compression function that only counts the blocks it is given.
struct BlockCounter {
    static inline std::size_t blocks = 0;
    static void Transform(std::uint32_t*, const std::uint8_t*, std::size_t count) noexcept { blocks += count; }
};

// One update of 2^29 bytes or more adds length >> 29 to the high half. The
// input is untouched, unbacked memory and the counting compression function
// reads none of it, so 512 MiB cost next to nothing.
TEST(Engines, UpdateOf2To29BytesCarriesIntoHighHalf)
{
    constexpr std::size_t kLength = (std::size_t{1} << 29) + 1;
    void* input = ::mmap(nullptr, kLength, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (input == MAP_FAILED)
        GTEST_SKIP() << "cannot map " << kLength << " bytes of address space";

    MD::TMDContext ctx;
    MD::MDInit(&ctx);
    ctx.Count[0] = 0xFFFFFFF8u;  // 63 bytes buffered
    ctx.Count[1] = 5;
    std::memset(ctx.Buffer, 0x11, sizeof ctx.Buffer);
    BlockCounter::blocks = 0;
    MD::MDUpdate(&ctx, input, static_cast<std::uint32_t>(kLength), BlockCounter::Transform);
    ::munmap(input, kLength);

    // (5 * 2^32 - 8) + 8 * (2^29 + 1) bits = 7 * 2^32 bits.
    EXPECT_EQ(ctx.Count[0], 0u);
    EXPECT_EQ(ctx.Count[1], 7u);
    EXPECT_EQ(BlockCounter::blocks, 1 + (kLength - 1) / 64) << "the buffered block and every whole block";
    std::string nettle;
    EXPECT_EQ(FinishBoth(HASH_MD5, ctx, "", nettle), nettle);
}

TEST(Engines, HexTextKeepsLeadingZeros)
{
    EXPECT_EQ(CryptoUtils::ToHex(2, 0x0F), "0f");
    const std::uint8_t bytes[] = {0x0F, 0xA0, 0x00, 0xFF};
    EXPECT_EQ(CryptoUtils::ToHex(bytes), "0fa000ff");
}

}  // namespace
