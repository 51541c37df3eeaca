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

std::vector<Case> Cases()
{
    const std::string data = testsupport::RandomBytes(10000, 6);
    const std::string grown = data + testsupport::RandomBytes(5000, 7);
    const std::string block = testsupport::RandomBytes(4097, 8);
    return {
        {"the open fails", {.contents = data, .failOpen = true}, HASH_ERR_OPEN, ""},
        {"the size query fails", {.contents = data, .failSize = true}, HASH_ERR_OPEN, ""},
        {"the seek fails", {.contents = data, .failSeek = true}, HASH_ERR_READ, ""},
        {"the first read fails", {.contents = data, .failRead = 1}, HASH_ERR_READ, ""},
        {"a read fails midway", {.contents = data, .failRead = 2}, HASH_ERR_READ, ""},
        {"the last read fails", {.contents = data, .failRead = 3}, HASH_ERR_READ, ""},
        {"empty file: no digest, nothing read", {.contents = ""}, HASH_ERR_READ, "", Reads{}},
        {"the file shrank after it was measured", {.contents = data, .changedContents = data.substr(0, 6000)},
         HASH_ERR_READ, ""},
        {"the file shrank by one byte", {.contents = data, .changedContents = data.substr(0, 9999)}, HASH_ERR_READ, ""},
        {"the file was emptied after it was measured", {.contents = data, .changedContents = ""}, HASH_ERR_READ, ""},
        {"the file grew after it was measured: only the measured length counts",
         {.contents = data, .changedContents = grown}, HASH_OK, data, Reads{4096, 4096, 4096}},
        {"measured as empty, yet it yields bytes: no digest, nothing read", {.contents = "", .changedContents = data},
         HASH_ERR_READ, "", Reads{}},
        {"short reads are fed as they come",
         {.contents = data, .maxRead = 3000}, HASH_OK, data, Reads{3000, 3000, 3000, 1000}},
        {"one byte per read", {.contents = block.substr(0, 70), .maxRead = 1}, HASH_OK, block.substr(0, 70),
         Reads(70, 1)},
        {"4096 bytes: one read, no read past the end", {.contents = block.substr(0, 4096)}, HASH_OK,
         block.substr(0, 4096), Reads{4096}},
        {"4097 bytes: two reads", {.contents = block}, HASH_OK, block, Reads{4096, 1}},
        {"short reads, then a failure", {.contents = data, .failRead = 4, .maxRead = 100}, HASH_ERR_READ, ""},
    };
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
