// The service and the plug-in over a scripted file layer: every failure the
// platform can report, and files that change in place after they were
// measured. Each case checks the result, that one open measured and read the
// file and was closed, that no heap block (engine state, digest text)
// outlives the call, and that the caller's text and the host's buffer are
// untouched on failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <optional>

#include "ScriptedFileIO.h"
#include "CountingNew.h"
#include "TestSupport.h"
#include "plugin/Velkin_MD2.h"
#include "service/CryptoAPI.h"
#include "service/Digest.h"


namespace {

using namespace CryptoAPI;
using scriptedfs::Script;

constexpr std::int32_t kAlgorithms[] = {HASH_MD2, HASH_MD4, HASH_MD5};
constexpr char kSentinel = '\x7f';

using Reads = std::vector<std::uint32_t>;

struct Case {
    const char* what;
    Script script;
    std::int32_t expected;
    std::string digested;  // on HASH_OK: the bytes whose digest must come back
    std::optional<Reads> reads = std::nullopt;  // when given: what each read must have returned
};

// Sizes in the service's own chunks, so that the reads each case expects
// follow the chunk size rather than repeat it.
constexpr std::uint32_t kChunk = HASH_FILE_CHUNK;
constexpr std::uint32_t kQuarter = kChunk / 4;

std::vector<Case> Cases()
{
    // Two and a half chunks; three chunks and a bit once grown.
    const std::string data = testsupport::RandomBytes(10 * kQuarter, 6);
    const std::string grown = data + testsupport::RandomBytes(5 * kQuarter, 7);
    const std::string block = testsupport::RandomBytes(kChunk + 1, 8);
    return {
        {"the open fails", {.contents = data, .failOpen = true}, HASH_ERR_OPEN, ""},
        {"the size query fails", {.contents = data, .failSize = true}, HASH_ERR_OPEN, ""},
        {"the seek fails", {.contents = data, .failSeek = true}, HASH_ERR_READ, ""},
        {"the first read fails", {.contents = data, .failRead = 1}, HASH_ERR_READ, ""},
        {"a read fails midway", {.contents = data, .failRead = 2}, HASH_ERR_READ, ""},
        {"the last read fails", {.contents = data, .failRead = 3}, HASH_ERR_READ, ""},
        {"empty file: no digest, nothing read", {.contents = ""}, HASH_ERR_READ, "", Reads{}},
        {"the file shrank after it was measured",
         {.contents = data, .changedContents = data.substr(0, 6 * kQuarter)}, HASH_ERR_READ, ""},
        {"the file shrank by one byte", {.contents = data, .changedContents = data.substr(0, data.size() - 1)},
         HASH_ERR_READ, ""},
        {"the file was emptied after it was measured", {.contents = data, .changedContents = ""}, HASH_ERR_READ, ""},
        {"the file grew after it was measured: only the measured length counts",
         {.contents = data, .changedContents = grown}, HASH_OK, data, Reads{kChunk, kChunk, kChunk}},
        {"measured as empty, yet it yields bytes: no digest, nothing read", {.contents = "", .changedContents = data},
         HASH_ERR_READ, "", Reads{}},
        {"short reads are fed as they come", {.contents = data, .maxRead = 3 * kQuarter}, HASH_OK, data,
         Reads{3 * kQuarter, 3 * kQuarter, 3 * kQuarter, kQuarter}},
        {"one byte per read", {.contents = block.substr(0, 70), .maxRead = 1}, HASH_OK, block.substr(0, 70),
         Reads(70, 1)},
        {"one chunk: one read, no read past the end", {.contents = block.substr(0, kChunk)}, HASH_OK,
         block.substr(0, kChunk), Reads{kChunk}},
        {"a chunk and a byte: two reads", {.contents = block}, HASH_OK, block, Reads{kChunk, 1}},
        {"short reads, then a failure", {.contents = data, .failRead = 4, .maxRead = 100}, HASH_ERR_READ, ""},
    };
}

// The one place that pins the chunk size: the file reading asks for 4096
// bytes at a time, whatever the constant says.
TEST(FaultInjection, HashFileReadsInChunksOf4096Bytes)
{
    const std::string data = testsupport::RandomBytes(3 * 4096 + 1, 10);
    scriptedfs::Install({.contents = data});
    std::string text;
    ASSERT_EQ(HashFile(HASH_MD5, "scripted", text), HASH_OK);
    EXPECT_EQ(text, testsupport::OracleDigest(HASH_MD5, data));
    EXPECT_EQ(scriptedfs::Recorded().readSizes, (Reads{4096, 4096, 4096, 1}));
    EXPECT_EQ(HASH_FILE_CHUNK, 4096u);
}

TEST(FaultInjection, HashFileReportsEveryFaultAndLeavesNothingBehind)
{
    for (const Case& c : Cases()) {
        for (std::int32_t id : kAlgorithms) {
            SCOPED_TRACE(std::string(c.what) + ", " + testsupport::AlgorithmName(id));
            scriptedfs::Install(c.script);
            const long liveBefore = testsupport::g_liveAllocations.load();
            {
                std::string text = "the caller's text, long enough to live on the heap";
                const std::string before = text;
                const std::int32_t rc = HashFile(id, "scripted", text);
                EXPECT_EQ(rc, c.expected);
                if (c.expected == HASH_OK) {
                    EXPECT_EQ(text, testsupport::OracleDigest(id, c.digested));
                } else {
                    EXPECT_EQ(text, before);
                }
            }
            EXPECT_EQ(testsupport::g_liveAllocations.load(), liveBefore) << "a heap block outlived the call";
            const scriptedfs::Record r = scriptedfs::Recorded();
            EXPECT_EQ(r.openCalls, 1) << "one open measures and reads the file";
            EXPECT_EQ(r.closes, r.opens) << "every opened file is closed";
            if (c.reads) {
                EXPECT_EQ(r.readSizes, *c.reads);
            }
        }
    }
}

TEST(FaultInjection, GetHashLeavesTheBufferUntouchedOnEveryFault)
{
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        for (std::uint32_t maxLen : {0u, 5u, 32u, 0xFFFFFFFFu}) {
            scriptedfs::Install(c.script);
            char buffer[48];
            std::memset(buffer, kSentinel, sizeof buffer);
            const std::string path = "a path the call must copy, longer than any small-string buffer";
            const long liveBefore = testsupport::g_liveAllocations.load();
            const std::int32_t rc = GetHash(path.c_str(), buffer, maxLen);
            EXPECT_EQ(testsupport::g_liveAllocations.load(), liveBefore);
            const std::size_t n = std::min<std::uint32_t>(maxLen, 32);
            if (c.expected == HASH_OK) {
                EXPECT_EQ(rc, static_cast<std::int32_t>(n));
                EXPECT_EQ(std::string(buffer, n), testsupport::OracleDigest(HASH_MD2, c.digested).substr(0, n));
                EXPECT_EQ(buffer[n], '\0');
                EXPECT_TRUE(std::all_of(buffer + n + 1, buffer + sizeof buffer, [](char ch) { return ch == kSentinel; }));
            } else {
                EXPECT_EQ(rc, 0) << "MaxLen " << maxLen;
                EXPECT_TRUE(std::all_of(buffer, buffer + sizeof buffer, [](char ch) { return ch == kSentinel; }))
                    << "MaxLen " << maxLen;
            }
            const scriptedfs::Record r = scriptedfs::Recorded();
            EXPECT_EQ(r.closes, r.opens);
        }
    }
}

// Every way through HashFileRange, refused, failed or fed, closes what it
// opened, and opens at most once.
TEST(FaultInjection, HashFileRangeLeavesNoFileOpen)
{
    const std::string data = testsupport::RandomBytes(2 * kChunk + 5, 11);
    struct Range {
        std::uint64_t from, to;
    };
    const Range ranges[] = {{0, data.size()}, {0, 0}, {kChunk, kChunk + 1}, {5, 2}, {data.size(), data.size()},
                            {0, data.size() + 1}, {data.size() + 10, data.size() + 20}};
    std::vector<Case> cases = Cases();
    cases.push_back({"the whole file", {.contents = data}, HASH_OK, data});
    for (const Case& c : cases) {
        for (const Range& r : ranges) {
            SCOPED_TRACE(std::string(c.what) + ", range [" + std::to_string(r.from) + ", " + std::to_string(r.to) +
                         ")");
            THashContext ctx{};
            ASSERT_EQ(HashInit(&ctx, HASH_MD5), HASH_OK);
            scriptedfs::Install(c.script);
            static_cast<void>(HashFileRange(&ctx, "scripted", r.from, r.to));
            const scriptedfs::Record rec = scriptedfs::Recorded();
            EXPECT_LE(rec.openCalls, 1);
            EXPECT_EQ(rec.closes, rec.opens) << "a file was left open";
            std::string text;
            EXPECT_EQ(HashFinal(&ctx, text), HASH_OK);
        }
    }
}

// DigestFile reads to the end of what the file yields, whatever its measured
// size: an empty file is the empty message, a file that grew or shrank is
// digested as read, a failed read is Read and a failed open Open; every case
// opens once, closes what it opened and leaves no heap block behind.
TEST(FaultInjection, DigestFileReadsToTheEnd)
{
    for (const Case& c : Cases()) {
        for (const TAlgorithm a : {TAlgorithm::MD2, TAlgorithm::MD4, TAlgorithm::MD5}) {
            SCOPED_TRACE(std::string(c.what) + ", " + AlgorithmName(a));
            const std::string& yielded = c.script.changedContents ? *c.script.changedContents : c.script.contents;
            scriptedfs::Install(c.script);
            const long liveBefore = testsupport::g_liveAllocations.load();
            std::optional<TDigestBytes> digest;
            TResult result = TResult::NotStarted;
            {
                const TOutcome<TDigestBytes> got = DigestFile(a, "scripted");
                result = got.Result();
                if (got)
                    digest = *got;
            }
            EXPECT_EQ(testsupport::g_liveAllocations.load(), liveBefore) << "a heap block outlived the call";
            const scriptedfs::Record r = scriptedfs::Recorded();
            // A read that fails is reported if DigestFile came to make it.
            const bool failedRead = c.script.failRead != 0 && r.reads >= c.script.failRead;
            const TResult expected = c.script.failOpen ? TResult::Open : failedRead ? TResult::Read : TResult::Ok;
            EXPECT_EQ(result, expected);
            ASSERT_EQ(digest.has_value(), expected == TResult::Ok);
            if (digest) {
                EXPECT_EQ(ToHexString(*digest), testsupport::OracleDigest(static_cast<std::int32_t>(a), yielded));
            }
            EXPECT_EQ(r.openCalls, 1);
            EXPECT_EQ(r.closes, r.opens);
        }
    }
}

// A path with a NUL inside would reach the open cut short, naming another
// file; an unstarted context would take no bytes. Both are refused before
// anything is opened or read.
TEST(FaultInjection, RefusedBeforeAnyOpen)
{
    const std::string nulPath("scripted\0other", 14);
    THashContext cleared{};
    THashContext refused{};
    ASSERT_EQ(HashInit(&refused, 0x100), HASH_ERR_ALGORITHM);
    THashContext finished{};
    std::string text;
    ASSERT_EQ(HashInit(&finished, HASH_MD5), HASH_OK);
    ASSERT_EQ(HashFinal(&finished, text), HASH_OK);
    THashContext started{};
    ASSERT_EQ(HashInit(&started, HASH_MD2), HASH_OK);

    struct Refusal {
        const char* what;
        std::function<bool()> refused;
    };
    const Refusal refusals[] = {
        {"HashFile, NUL in the path",
         [&] {
             std::string t = "untouched";
             return HashFile(HASH_MD2, nulPath, t) == HASH_ERR_OPEN && t == "untouched";
         }},
        {"GetFileLength, NUL in the path", [&] { return GetFileLength(nulPath) == -1; }},
        {"HashFileRange, NUL in the path", [&] { return !HashFileRange(&started, nulPath, 0, 3); }},
        {"HashFileRange, null context", [&] { return !HashFileRange(nullptr, "scripted", 0, 3); }},
        {"HashFileRange, cleared context", [&] { return !HashFileRange(&cleared, "scripted", 0, 3); }},
        {"HashFileRange, context refused at its start", [&] { return !HashFileRange(&refused, "scripted", 0, 3); }},
        {"HashFileRange, finished context", [&] { return !HashFileRange(&finished, "scripted", 0, 3); }},
        {"HashFileRange, a started context whose id no longer names an algorithm",
         [&] {
             THashContext changed{};
             std::string t;
             if (HashInit(&changed, HASH_MD4) != HASH_OK)
                 return false;
             changed.AlgorithmId = 0x999;
             const bool declined = !HashFileRange(&changed, "scripted", 0, 3);
             changed.AlgorithmId = HASH_MD4;  // so that the finish releases the state
             return declined && HashFinal(&changed, t) == HASH_OK && t == testsupport::OracleDigest(HASH_MD4, "");
         }},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        scriptedfs::Install({.contents = "abc"});
        EXPECT_TRUE(r.refused());
        EXPECT_EQ(scriptedfs::Recorded().openCalls, 0);
        EXPECT_EQ(scriptedfs::Recorded().reads, 0);
    }
    // The started context took nothing from the refused call: the same range
    // read now gives the digest of exactly its three bytes.
    scriptedfs::Install({.contents = "abc"});
    EXPECT_TRUE(HashFileRange(&started, "scripted", 0, 3));
    ASSERT_EQ(HashFinal(&started, text), HASH_OK);
    EXPECT_EQ(text, testsupport::OracleDigest(HASH_MD2, "abc"));
}

}  // namespace
