// The plug-in as a host sees it: the real MD2.so loaded with dlopen.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "CountingNew.h"
#include "KernelFiles.h"
#include "PluginCases.h"
#include "TestSupport.h"

using testsupport::g_allocationsUntilFailure;
using testsupport::g_liveAllocations;

namespace {

using InitFn = std::int32_t (*)(char*, std::uint32_t);
using GetHashFn = std::int32_t (*)(const char*, char*, std::uint32_t);

// 0x7f is not a NUL, not a hex digit and not a letter of "MD2", so a byte that still holds it was
// not part of any text the plug-in wrote.
constexpr char kSentinel = '\x7f';

// Each test gets its own load of the library, a scratch directory, and one file with Nettle's
// digest of it. The 5000 bytes are 312 MD2 blocks of 16 and 8 bytes over, so the last block is a
// partial one.
class PluginTest : public testing::Test {
protected:
    void SetUp() override
    {
        // RTLD_NOW resolves all symbols here, so a missing one fails the load and not a later
        // call. RTLD_LOCAL keeps the plug-in's symbols from serving libraries loaded afterwards.
        handle_ = ::dlopen(MD2_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        init = reinterpret_cast<InitFn>(::dlsym(handle_, "Init"));
        getHash = reinterpret_cast<GetHashFn>(::dlsym(handle_, "GetHash"));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(getHash, nullptr);
        contents = testsupport::RandomBytes(5000, 11);
        file = dir.Write("input.bin", contents);
        digest = testsupport::OracleDigest(CryptoAPI::HASH_MD2, contents);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion ended SetUp early, and handle_ is still null if
        // dlopen failed.
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }

    // A buffer of sentinels, so that any byte written (or not) shows.
    static std::array<char, 64> Fresh()
    {
        std::array<char, 64> b;
        b.fill(kSentinel);
        return b;
    }
    static bool Untouched(const std::array<char, 64>& b)
    {
        return std::all_of(b.begin(), b.end(), [](char c) { return c == kSentinel; });
    }
    // What the buffer must hold after a bounded copy of n characters of text.
    static std::array<char, 64> Expected(const std::string& text, std::size_t n)
    {
        // n may be at most the length of text and must stay below 64. With "MD2" and n = 2 the
        // result is 'M', 'D', a NUL and 61 sentinels.
        std::array<char, 64> b = Fresh();
        std::memcpy(b.data(), text.data(), n);
        b[n] = '\0';
        return b;
    }

    InitFn init = nullptr;
    GetHashFn getHash = nullptr;
    testsupport::TempDir dir;
    std::string contents, file, digest;

private:
    void* handle_ = nullptr;
};

using plugincases::kMaxLens;

TEST_F(PluginTest, GetHashBeforeAnyInit)
{
    auto b = Fresh();
    // MaxLen counts characters without the NUL: 32 here means that 33 bytes of the buffer are
    // written.
    EXPECT_EQ(getHash(file.c_str(), b.data(), 32), 32);
    EXPECT_EQ(b, Expected(digest, 32));
}

TEST_F(PluginTest, BoundedCopiesForEveryMaxLen)
{
    for (std::uint32_t maxLen : kMaxLens) {
        SCOPED_TRACE("MaxLen " + std::to_string(maxLen));
        auto b = Fresh();
        // Init returns the digest length whatever MaxLen is, while GetHash returns the number of
        // characters it copied. For MaxLen 2 that is 32 with "MD", then 2 with two digits.
        EXPECT_EQ(init(b.data(), maxLen), 32);
        // The minimum is taken unsigned: 0xFFFFFFFF gives 3 characters, where a signed comparison
        // would see -1. MaxLen 0 still writes the NUL at b[0].
        EXPECT_EQ(b, Expected("MD2", std::min<std::uint32_t>(maxLen, 3)));

        const auto n = std::min<std::uint32_t>(maxLen, 32);
        b = Fresh();
        EXPECT_EQ(getHash(file.c_str(), b.data(), maxLen), static_cast<std::int32_t>(n));
        EXPECT_EQ(b, Expected(digest, n));
    }
}

TEST_F(PluginTest, FailuresLeaveTheBufferUntouched)
{
    // These strings must outlive the loop below, because files and failures hold only pointers
    // into them.
    const std::string empty = dir.Write("empty", "");
    const std::string missing = (dir.path() / "missing").string();
    const std::string directory = dir.path().string();
    const plugincases::Files files{missing.c_str(), directory.c_str(), empty.c_str()};
    std::vector<std::pair<std::string, const char*>> failures;
    for (const plugincases::Failure& f : plugincases::kFailures)
        failures.emplace_back(f.what, plugincases::PathFor(f.path, files));
    // Kernel files that misstate their size have no digest either.
    for (const testsupport::KernelFile& k : testsupport::MisstatedKernelFiles())
        failures.emplace_back(std::string(k.what) + " (" + k.path + ")", k.path);
    for (const auto& [what, path] : failures) {
        SCOPED_TRACE(what);
        for (std::uint32_t maxLen : kMaxLens) {
            auto b = Fresh();
            EXPECT_EQ(getHash(path, b.data(), maxLen), 0);
            // For MaxLen 0 a success returns 0 as well; only the buffer tells the two apart, since
            // a success puts a NUL in b[0].
            EXPECT_TRUE(Untouched(b)) << "MaxLen " << maxLen;
        }
    }
    // A null buffer is outside the contract; it must not crash.
    EXPECT_EQ(init(nullptr, 10), 32);
    EXPECT_EQ(getHash(file.c_str(), nullptr, 10), 0);
}

TEST_F(PluginTest, PathBytesOutsideAsciiReachTheOpen)
{
    // The first name is valid UTF-8 and the second is not, so a conversion or a UTF-8 check on the
    // way to the open would miss one of the files.
    for (const char* name : {"\xc3\xa9t\xc3\xa9.bin", "latin1-\xe9\xf1\xff.bin"}) {
        const std::string path = dir.Write(name, contents);
        auto b = Fresh();
        EXPECT_EQ(getHash(path.c_str(), b.data(), 40), 32);
        EXPECT_EQ(b, Expected(digest, 32));
    }
}

TEST_F(PluginTest, OutOfMemoryAtEveryAllocationIsAFailure)
{
    // A long path, so that the call's own path copy allocates too.
    const std::string path = dir.Write(std::string(40, 'p') + ".bin", contents);
    int failures = 0;
    // k moves the injected failure one allocation further in each round. The loop ends at the
    // first call that finishes without reaching it, and that call must give the right digest.
    for (long k = 0;; ++k) {
        auto b = Fresh();
        const long liveBefore = g_liveAllocations.load();
        // Armed directly before the call and disarmed directly after it, because the checks and
        // their messages allocate too. The counter has to be read before the reset, which would
        // make it negative by itself.
        g_allocationsUntilFailure = k;
        const std::int32_t result = getHash(path.c_str(), b.data(), 32);
        const bool injected = g_allocationsUntilFailure.load() < 0;
        g_allocationsUntilFailure = -1;
        EXPECT_EQ(g_liveAllocations.load(), liveBefore) << "allocation " << k << " leaked";
        if (!injected) {
            EXPECT_EQ(result, 32);
            EXPECT_EQ(b, Expected(digest, 32));
            break;
        }
        EXPECT_EQ(result, 0) << "allocation " << k;
        EXPECT_TRUE(Untouched(b)) << "allocation " << k;
        ++failures;
    }
    // Without an injected failure the loop has checked just one ordinary success, so the test
    // reports a skip and not a pass.
    if (failures == 0)
        GTEST_SKIP() << "no allocation of GetHash reached the counting operator new: nothing was injected";
}

TEST_F(PluginTest, ConcurrentCallsOnDifferentFiles)
{
    std::vector<std::string> paths, digests;
    for (int i = 0; i < 8; ++i) {
        // Each file has its own length, 3000 to 10000 bytes, and its own seed, so state shared
        // between calls would show as a wrong digest.
        const std::string bytes = testsupport::RandomBytes(3000 + 1000 * static_cast<std::size_t>(i), 100 + static_cast<std::uint32_t>(i));
        paths.push_back(dir.Write("t" + std::to_string(i), bytes));
        digests.push_back(testsupport::OracleDigest(CryptoAPI::HASH_MD2, bytes));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 25; ++round) {
                // In any one round number the threads are spread over different files, and each
                // thread visits them all. Thread 3 starts at file 3 and comes to file 0 in round
                // 5.
                const auto i = static_cast<std::size_t>((t + round) % 8);
                char b[33];
                if (getHash(paths[i].c_str(), b, 32) != 32 || digests[i] != b)
                    ++wrong;
                char name[4];
                if (init(name, 3) != 32 || std::strcmp(name, "MD2") != 0)
                    ++wrong;
            }
        });
    }
    // The threads use paths, digests and wrong by reference, so they must end before the total is
    // read and those locals go away.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PluginLibrary, ExportsExactlyInitAndGetHash)
{
    FILE* nm = ::popen("nm -D --defined-only '" MD2_PLUGIN_PATH "'", "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        char type = 0;
        char name[400];
        // "%*s" skips the address, so "0000000000001139 T Init" becomes "Init:T"; T marks a global
        // symbol in the code section. The width 399 leaves room for the NUL.
        if (std::sscanf(line, "%*s %c %399s", &type, name) == 2)
            names.insert(std::string(name) + ":" + type);
    }
    // If nm cannot be run, the shell's exit status fails the test here, before an empty set could
    // pass for a library without exports.
    ASSERT_EQ(::pclose(nm), 0);
    EXPECT_EQ(names, (std::set<std::string>{"GetHash:T", "Init:T"}));
}

}  // namespace
