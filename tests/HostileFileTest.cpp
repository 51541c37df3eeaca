// Real files that misbehave: every file and path without a digest, and files
// cut short or replaced by another thread while they are being read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "service/CryptoAPI.h"
#include "KernelFiles.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;

namespace {

class HostileFileTest : public testing::Test {
protected:
    testsupport::TempDir dir;

    std::string In(const std::string& name) const { return (dir.path() / name).string(); }
};

// Each of these fails quickly and leaves the caller's text untouched, for
// every algorithm: special files and bad paths at the open, files whose size
// is 0 or says more than they hold at the read.
TEST_F(HostileFileTest, FilesWithoutADigest)
{
    const std::string target = dir.Write("target", "abc");
    const std::string empty = dir.Write("empty", "");
    const std::string missing = In("missing");
    // Cut at its NUL, this path would name a file that digests.
    const std::string nulInside = target + std::string(1, '\0') + ".other";

    // A FIFO with no writer: reading it would block until one comes.
    const std::string lonelyFifo = In("lonely-fifo");
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0644), 0);

    // A FIFO that has a writer (the test holds it open): opening it would not
    // block, but it has no length and reading it could wait for ever.
    const std::string fifo = In("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const int fifoWriter = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifoWriter, 0);

    // A listening Unix socket with a name in the file system.
    const std::string socketPath = In("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
    socketPath.copy(addr.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(sock, 1), 0);

    std::filesystem::create_symlink(In("loop-b"), In("loop-a"));
    std::filesystem::create_symlink(In("loop-a"), In("loop-b"));
    std::filesystem::create_symlink(In("self"), In("self"));
    std::filesystem::create_symlink(In("nowhere"), In("dangling"));
    std::filesystem::create_symlink(dir.path(), In("to-directory"));

    // 5,000 bytes: longer than the platform's path limit, whether or not
    // every component exists.
    std::string longPath = dir.path().string();
    while (longPath.size() < 5000)
        longPath += "/component";
    longPath.resize(5000);
    std::string longExisting = dir.path().string();
    while (longExisting.size() + 101 < 4000) {
        longExisting += "/" + std::string(100, 'd');
        std::filesystem::create_directory(longExisting);
    }
    const std::string longExistingFile = longExisting + "/f";
    {
        std::ofstream(longExistingFile) << "abc";
    }
    std::string longThroughExisting = longExistingFile;
    while (longThroughExisting.size() < 5000)
        longThroughExisting.insert(dir.path().string().size(), "/.");

    constexpr std::int32_t kEvery = 0;  // each of MD2, MD4 and MD5
    struct Case {
        std::string what;
        std::string path;
        std::int32_t expected;
        std::int32_t id = kEvery;
    };
    std::vector<Case> cases = {
        {"missing file", missing, HASH_ERR_OPEN},
        {"directory", dir.path().string(), HASH_ERR_OPEN},
        {"empty path", "", HASH_ERR_OPEN},
        {"NUL inside the path", nulInside, HASH_ERR_OPEN},
        {"unsupported id, missing file: the open outranks the id", missing, HASH_ERR_OPEN, 0x100},
        {"unsupported id, readable file", target, HASH_ERR_ALGORITHM, 0x100},
        {"empty file", empty, HASH_ERR_READ},
        {"FIFO with no writer", lonelyFifo, HASH_ERR_OPEN},
        {"FIFO with a writer", fifo, HASH_ERR_OPEN},
        {"Unix socket", socketPath, HASH_ERR_OPEN},
        {"/dev/zero", "/dev/zero", HASH_ERR_OPEN},
        {"/dev/null", "/dev/null", HASH_ERR_OPEN},
        {"symlink loop", In("loop-a"), HASH_ERR_OPEN},
        {"symlink to itself", In("self"), HASH_ERR_OPEN},
        {"dangling symlink", In("dangling"), HASH_ERR_OPEN},
        {"symlink to a directory", In("to-directory"), HASH_ERR_OPEN},
        {"5,000-byte path", longPath, HASH_ERR_OPEN},
        {"5,000-byte path to a file that exists", longThroughExisting, HASH_ERR_OPEN},
    };
    std::string skipped;
    for (const testsupport::KernelFile& k : testsupport::MisstatedKernelFiles(&skipped))
        cases.push_back({std::string(k.what) + " (" + k.path + ")", k.path, HASH_ERR_READ});
    if (!skipped.empty())
        std::printf("note: not here, or their size is right: %s\n", skipped.c_str());

    for (const Case& c : cases) {
        for (std::int32_t id : c.id == kEvery ? std::vector{HASH_MD2, HASH_MD4, HASH_MD5} : std::vector{c.id}) {
            SCOPED_TRACE(c.what + ", id " + std::to_string(id));
            std::string text = "untouched";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(HashFile(id, c.path, text), c.expected);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "must not block";
            EXPECT_EQ(text, "untouched");
        }
    }
    for (const std::string& path : {missing, lonelyFifo, fifo, nulInside})
        EXPECT_EQ(GetFileLength(path), -1) << path;

    // What these refusals must not catch: a symlink to a file is followed, as
    // the host's own open would, and a long path within the limit works.
    std::filesystem::create_symlink(target, In("link"));
    for (const std::string& path : {In("link"), longExistingFile}) {
        std::string text;
        EXPECT_EQ(HashFile(HASH_MD5, path, text), HASH_OK) << path.size() << "-byte path";
        EXPECT_EQ(text, OracleDigest(HASH_MD5, "abc"));
    }
    ::close(fifoWriter);
    ::close(sock);
}

// The read position of this process's open descriptor on path, or -1 when
// it has none.
long long ReadPosition(const std::string& path)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError).string() != path)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key;
        long long pos = -1;
        if (info >> key >> pos && key == "pos:")
            return pos;
    }
    return -1;
}

// Another thread cuts the file short once reading has begun. The result must
// be HASH_ERR_READ, or (had the read already finished) the digest of all the
// bytes measured: never the digest of fewer bytes as a success.
TEST_F(HostileFileTest, FileTruncatedByAnotherThreadWhileBeingDigested)
{
    const std::string bytes = testsupport::RandomBytes(1 << 20, 21);
    const std::string whole = OracleDigest(HASH_MD2, bytes);
    const std::string path = std::filesystem::canonical(dir.path()).string() + "/shrinking";
    int readErrors = 0;
    for (const std::size_t keep : {std::size_t{0}, bytes.size() / 2, bytes.size() - 1}) {
        SCOPED_TRACE("truncated to " + std::to_string(keep));
        dir.Write("shrinking", bytes);
        std::atomic<bool> done{false};
        std::thread cutter([&] {
            // The descriptor's position leaves 0 with the first read.
            while (!done.load() && ReadPosition(path) <= 0)
                std::this_thread::yield();
            if (!done.load()) {
                ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(keep)), 0);
            }
        });
        std::string text = "untouched";
        const std::int32_t rc = HashFile(HASH_MD2, path, text);
        done = true;
        cutter.join();
        if (rc == HASH_ERR_READ) {
            ++readErrors;
            EXPECT_EQ(text, "untouched");
        } else {
            EXPECT_EQ(rc, HASH_OK);
            EXPECT_EQ(text, whole) << "a success must be the digest of every measured byte";
        }
    }
    EXPECT_GT(readErrors, 0) << "the truncation never landed while the file was being read";
}

// Another thread replaces the file again and again by rename(2), in turn with
// a version of 4096 bytes and one of 8192. Every digest must be that of one
// of the two versions: measuring one and reading the other is no version,
// and since each version is whole, no call may fail.
TEST_F(HostileFileTest, FileReplacedWhileBeingDigested)
{
    const std::string versions[] = {testsupport::RandomBytes(4096, 31), testsupport::RandomBytes(8192, 32)};
    const std::string digests[] = {OracleDigest(HASH_MD5, versions[0]), OracleDigest(HASH_MD5, versions[1])};
    const std::string sources[] = {dir.Write("version-a", versions[0]), dir.Write("version-b", versions[1])};
    const std::string path = dir.Write("replaced", versions[0]);
    const std::string staged = In("staged");
    std::atomic<bool> done{false};
    std::thread replacer([&] {
        for (std::size_t i = 1; !done.load(); ++i) {
            if (::link(sources[i % 2].c_str(), staged.c_str()) != 0 || ::rename(staged.c_str(), path.c_str()) != 0) {
                ADD_FAILURE() << "cannot replace the file: " << std::strerror(errno);
                return;
            }
        }
    });
    int seen[2] = {0, 0};
    int wrong = 0;
    int failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        std::string text;
        if (HashFile(HASH_MD5, path, text) != HASH_OK)
            ++failed;
        else if (text == digests[0])
            ++seen[0];
        else if (text == digests[1])
            ++seen[1];
        else
            ++wrong;
    }
    done = true;
    replacer.join();
    const int calls = failed + wrong + seen[0] + seen[1];
    EXPECT_EQ(wrong, 0) << "digests of no version of the file, out of " << calls;
    EXPECT_EQ(failed, 0) << "failures, out of " << calls << ": every version was whole";
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
}

}  // namespace
