// The C++ face of the service (service/Digest.h): the owning digest against
// Nettle and the C functions, its lifetime (moves, copies, abandonment, restarts),
// creation by name, result texts and the one-call file digest.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "CountingNew.h"
#include "TestSupport.h"
#include "service/Algorithms.h"
#include "service/Digest.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;
using testsupport::RandomBytes;

namespace {

constexpr TAlgorithm kAll[] = {TAlgorithm::MD2, TAlgorithm::MD4, TAlgorithm::MD5};

std::int32_t Id(TAlgorithm a)
{
    return static_cast<std::int32_t>(a);
}

std::span<const std::byte> Bytes(std::string_view s)
{
    return std::as_bytes(std::span<const char>(s.data(), s.size()));
}

// Messages around the block edges, fed whole and in uneven pieces through
// both Update overloads; Final's bytes are FinalHex's text, and a digest
// starts over empty after each.
TEST(Digest, MatchesNettleWholeAndInPieces)
{
    const std::string big = RandomBytes(5000, 21);
    for (TAlgorithm a : kAll) {
        TDigest digest = TDigest::Create(a);
        EXPECT_EQ(digest.Algorithm(), a);
        for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 55u, 56u, 63u, 64u, 65u, 4096u, 5000u}) {
            SCOPED_TRACE(std::string(AlgorithmName(a)) + ", " + std::to_string(n) + " bytes");
            const std::string_view m(big.data(), n);
            const std::string expected = OracleDigest(Id(a), m);
            digest.Update(m);
            EXPECT_EQ(digest.FinalHex(), expected);

            for (std::size_t at = 0, step = 1; at < n; at += step, step = step * 3 + 1)
                digest.Update(Bytes(m.substr(at, step)));
            const TDigestBytes bytes = digest.Final();
            EXPECT_EQ(ToHexString(bytes), expected);
        }
        // Reset drops what was fed.
        digest.Update("dropped");
        digest.Reset();
        digest.Update("abc");
        EXPECT_EQ(digest.FinalHex(), OracleDigest(Id(a), "abc"));
    }
}

// A digest moved from starts afresh; the one moved to carries the message on;
// digests abandoned mid-message, moved over or replaced release their engine
// states. The digests are kept as bytes, so that nothing but the digests
// themselves allocates between the two counts.
TEST(Digest, MovesAndAbandonmentLeakNothing)
{
    struct TGot {
        TDigestBytes moved, movedFrom, replaced;
    };
    std::vector<TGot> got(std::size(kAll));
    const std::string long1000 = RandomBytes(1000, 5);
    const long before = testsupport::g_liveAllocations.load();
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        TDigest first = TDigest::Create(kAll[i]);
        first.Update("ab");
        TDigest second = std::move(first);
        second.Update("c");
        got[i].moved = second.Final();
        first.Update("x");
        got[i].movedFrom = first.Final();

        TDigest replaced = TDigest::Create(TAlgorithm::MD2);
        replaced.Update("lost with the state it replaces");
        second.Update("ab");
        replaced = std::move(second);
        replaced.Update("c");
        got[i].replaced = replaced.Final();

        TDigest abandoned = TDigest::Create(kAll[i]);
        abandoned.Update(long1000);
    }
    EXPECT_EQ(testsupport::g_liveAllocations.load(), before) << "an engine state outlived its digest";
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        SCOPED_TRACE(AlgorithmName(kAll[i]));
        EXPECT_EQ(ToHexString(got[i].moved), OracleDigest(Id(kAll[i]), "abc"));
        EXPECT_EQ(ToHexString(got[i].movedFrom), OracleDigest(Id(kAll[i]), "x"));
        EXPECT_EQ(ToHexString(got[i].replaced), OracleDigest(Id(kAll[i]), "abc"));
    }
}

// A copy duplicates the state: a prefix digested once, then the copy and the
// original each fed their own rest, give the digests of what each was fed,
// whichever finishes first, and a copy assigned over a running digest
// replaces it. Copies of a moved-from digest start afresh like it. Every
// engine state is released (counted here; LeakSanitizer and valgrind see the
// installed consumer do the same).
TEST(Digest, CopiesFinishApart)
{
    const std::string prefix = RandomBytes(1000, 6);  // not a whole number of blocks of any algorithm
    struct TGot {
        TDigestBytes original, copied, assigned, selfAssigned, fromMoved;
    };
    std::vector<TGot> got(std::size(kAll));
    const long before = testsupport::g_liveAllocations.load();
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        TDigest original = TDigest::Create(kAll[i]);
        original.Update(prefix);
        TDigest copied(original);
        TDigest assigned = TDigest::Create(kAll[(i + 1) % std::size(kAll)]);
        assigned.Update("replaced");
        assigned = original;
        EXPECT_EQ(copied.Algorithm(), kAll[i]);
        EXPECT_EQ(assigned.Algorithm(), kAll[i]);
        copied.Update("copy");
        original.Update("original");
        assigned.Update("assigned");
        got[i].copied = copied.Final();  // the copy first: the original must not see its finish
        got[i].original = original.Final();
        got[i].assigned = assigned.Final();

        TDigest self = TDigest::Create(kAll[i]);
        self.Update(prefix);
        TDigest& alias = self;
        self = alias;
        got[i].selfAssigned = self.Final();

        TDigest moved = TDigest::Create(kAll[i]);
        moved.Update("lost");
        TDigest taker = std::move(moved);
        TDigest fromMoved(moved);
        fromMoved.Update("abc");
        got[i].fromMoved = fromMoved.Final();

        // Abandoned mid-message, both.
        TDigest abandoned(taker);
        abandoned.Update(prefix);
    }
    EXPECT_EQ(testsupport::g_liveAllocations.load(), before) << "an engine state outlived its digest";
    for (std::size_t i = 0; i < std::size(kAll); ++i) {
        SCOPED_TRACE(AlgorithmName(kAll[i]));
        EXPECT_EQ(ToHexString(got[i].original), OracleDigest(Id(kAll[i]), prefix + "original"));
        EXPECT_EQ(ToHexString(got[i].copied), OracleDigest(Id(kAll[i]), prefix + "copy"));
        EXPECT_EQ(ToHexString(got[i].assigned), OracleDigest(Id(kAll[i]), prefix + "assigned"));
        EXPECT_EQ(ToHexString(got[i].selfAssigned), OracleDigest(Id(kAll[i]), prefix));
        EXPECT_EQ(ToHexString(got[i].fromMoved), OracleDigest(Id(kAll[i]), "abc"));
    }
}

// Out of memory while copying: a copy assignment that throws leaves its
// target as it was (the running message goes on), and a copy construction
// that throws leaves nothing allocated.
TEST(Digest, ACopyThatRunsOutOfMemoryChangesNothing)
{
    for (TAlgorithm a : kAll) {
        SCOPED_TRACE(AlgorithmName(a));
        TDigest source = TDigest::Create(a);
        source.Update("source");
        TDigest target = TDigest::Create(a);
        target.Update("ab");
        const long before = testsupport::g_liveAllocations.load();
        bool assignThrew = false, constructThrew = false;
        testsupport::g_allocationsUntilFailure = 0;
        try {
            target = source;
        } catch (const std::bad_alloc&) {
            assignThrew = true;
        }
        testsupport::g_allocationsUntilFailure = 0;
        try {
            const TDigest copy(source);
        } catch (const std::bad_alloc&) {
            constructThrew = true;
        }
        testsupport::g_allocationsUntilFailure = -1;
        EXPECT_TRUE(assignThrew);
        EXPECT_TRUE(constructThrew);
        EXPECT_EQ(testsupport::g_liveAllocations.load(), before);
        target.Update("c");
        EXPECT_EQ(target.FinalHex(), OracleDigest(Id(a), "abc"));
        EXPECT_EQ(source.FinalHex(), OracleDigest(Id(a), "source"));
    }
}

TEST(Digest, CreateByNameAndRefusals)
{
    struct Case {
        const char* name;
        std::optional<TAlgorithm> found;
    };
    for (const Case& c : {Case{"MD2", TAlgorithm::MD2}, Case{"md4", TAlgorithm::MD4}, Case{"mD5", TAlgorithm::MD5},
                          Case{"md6", std::nullopt}, Case{"", std::nullopt}, Case{"MD5 ", std::nullopt}}) {
        SCOPED_TRACE(std::string("name \"") + c.name + "\"");
        TOutcome<TDigest> made = TDigest::Create(std::string_view(c.name));
        ASSERT_EQ(made.HasValue(), c.found.has_value());
        if (c.found) {
            EXPECT_EQ(made.Result(), TResult::Ok);
            EXPECT_EQ(made->Algorithm(), *c.found);
            made->Update("abc");
            EXPECT_EQ(made->FinalHex(), OracleDigest(Id(*c.found), "abc"));
        } else {
            EXPECT_EQ(made.Result(), TResult::Algorithm);
            EXPECT_STREQ(made.ErrorText(), "unsupported algorithm");
            EXPECT_THROW(static_cast<void>(made.Value()), std::bad_optional_access);
        }
    }
    EXPECT_THROW(static_cast<void>(TDigest::Create(static_cast<TAlgorithm>(0x104))), std::invalid_argument);
    EXPECT_EQ(AlgorithmName(static_cast<TAlgorithm>(0)), nullptr);
    for (TAlgorithm a : kAll)
        EXPECT_STREQ(AlgorithmName(a), AlgorithmName(Id(a)));
}

// Every result has its own text, the same through the enumeration and the
// code; anything else is unknown.
TEST(Digest, ResultTexts)
{
    const std::pair<std::int32_t, TResult> results[] = {
        {HASH_OK, TResult::Ok},           {HASH_ERR_ALGORITHM, TResult::Algorithm},
        {HASH_ERR_NO_CONTEXT, TResult::NoContext}, {HASH_ERR_NOT_STARTED, TResult::NotStarted},
        {HASH_ERR_READ, TResult::Read},   {HASH_ERR_OPEN, TResult::Open},
    };
    std::set<std::string> texts;
    for (const auto& [code, result] : results) {
        EXPECT_EQ(static_cast<std::int32_t>(result), code);
        EXPECT_STREQ(ResultText(code), ResultText(result));
        texts.insert(ResultText(result));
    }
    EXPECT_EQ(texts.size(), std::size(results));
    EXPECT_EQ(texts.count("unknown result code"), 0u);
    for (std::int32_t code : {-1, 6, 0x101})
        EXPECT_STREQ(ResultText(code), "unknown result code");
}

// DigestFile reads to the end: an empty file has the empty message's digest,
// where HashFile refuses it. What does not open is Open, a value that names
// no algorithm Algorithm, whatever the path.
TEST(Digest, DigestFile)
{
    testsupport::TempDir dir;
    const std::string data = RandomBytes(3 * 65536 + 7, 9);
    const std::string path = dir.Write("data", data);
    const std::string empty = dir.Write("empty", "");
    const std::string nul = path + std::string(1, '\0') + "x";
    struct Case {
        std::string path;
        TAlgorithm algorithm;
        std::optional<std::string> digested;  // else the failure below
        TResult failure;
    };
    const Case cases[] = {
        {path, TAlgorithm::MD2, data, TResult::Ok},
        {path, TAlgorithm::MD4, data, TResult::Ok},
        {path, TAlgorithm::MD5, data, TResult::Ok},
        {empty, TAlgorithm::MD5, "", TResult::Ok},
        {empty, TAlgorithm::MD2, "", TResult::Ok},
        {(dir.path() / "missing").string(), TAlgorithm::MD5, std::nullopt, TResult::Open},
        {dir.path().string(), TAlgorithm::MD5, std::nullopt, TResult::Open},
        {nul, TAlgorithm::MD5, std::nullopt, TResult::Open},
        {"", TAlgorithm::MD5, std::nullopt, TResult::Open},
        {path, static_cast<TAlgorithm>(0x999), std::nullopt, TResult::Algorithm},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + ", id " + std::to_string(Id(c.algorithm)));
        const TOutcome<TDigestBytes> got = DigestFile(c.algorithm, c.path);
        EXPECT_EQ(got.Result(), c.failure);
        ASSERT_EQ(got.HasValue(), c.digested.has_value());
        if (c.digested) {
            EXPECT_EQ(ToHexString(*got), OracleDigest(Id(c.algorithm), *c.digested));
        }
    }
    std::string text = "untouched";
    EXPECT_EQ(HashFile(HASH_MD5, empty, text), HASH_ERR_READ);
}

TEST(Digest, ToHexString)
{
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xf0, 0xff, 0x12, 0xab};
    EXPECT_EQ(ToHexString(bytes), "000ff0ff12ab");
    EXPECT_EQ(ToHexString({}), "");
}

}  // namespace
