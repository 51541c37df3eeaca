// Real files that misbehave: special files and paths that must be refused at
// once, and a file cut short by another thread while it is being read.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "service/CryptoAPI.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;

namespace {

class HostileFileTest : public testing::Test {
protected:
    testsupport::TempDir dir;

    std::string In(const std::string& name) const { return (dir.path() / name).string(); }
};

// Each of these fails at the open, quickly, whatever the algorithm.
TEST_F(HostileFileTest, SpecialFilesAndBadPathsAreRefusedAtOnce)
{
    const std::string target = dir.Write("target", "abc");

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

    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"FIFO with a writer", fifo},
        {"Unix socket", socketPath},
        {"/dev/zero", "/dev/zero"},
        {"/dev/null", "/dev/null"},
        {"symlink loop", In("loop-a")},
        {"symlink to itself", In("self")},
        {"dangling symlink", In("dangling")},
        {"symlink to a directory", In("to-directory")},
        {"5,000-byte path", longPath},
        {"5,000-byte path to a file that exists", longThroughExisting},
    };
    for (const Case& c : cases) {
        for (std::int32_t id : {HASH_MD2, HASH_MD5}) {
            SCOPED_TRACE(std::string(c.what) + ", " + testsupport::AlgorithmName(id));
            std::string text = "untouched";
            const auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(HashFile(id, c.path, text), HASH_ERR_OPEN);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "must not block";
            EXPECT_EQ(text, "untouched");
        }
    }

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

// Another thread cuts the file short once the range read has begun. The
// result must be HASH_ERR_READ, or (had the read already finished) the digest
// of all the bytes probed: never the digest of fewer bytes as a success.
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
            // The probe's descriptor never moves; the range reader's does.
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
            EXPECT_EQ(text, whole) << "a success must be the digest of every probed byte";
        }
    }
    EXPECT_GT(readErrors, 0) << "the truncation never landed while the file was being read";
}

}  // namespace
