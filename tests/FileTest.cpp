// The service over real files: whole files of the sizes that matter and the
// range reader's edges; and the file layer's own promises: its describe, the
// reasons it gives, reads that a signal interrupts. Files without a digest
// are in HostileFileTest.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/FileIO.h"
#include "service/CryptoAPI.h"
#include "TestSupport.h"

using namespace CryptoAPI;
using testsupport::OracleDigest;

namespace {

constexpr std::int32_t kAlgorithms[] = {HASH_MD2, HASH_MD4, HASH_MD5};

class FileTest : public testing::Test {
protected:
    testsupport::TempDir dir;

    // Makes a sparse file of the given length without writing its bytes.
    std::string Sparse(const std::string& name, std::uint64_t length)
    {
        const std::string path = (dir.path() / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(length)), 0);
        ::close(fd);
        return path;
    }

    // Runs HashFileRange on a fresh context; returns its result and the digest of what it fed.
    std::pair<bool, std::string> Range(std::int32_t id, const std::string& path, std::uint64_t from, std::uint64_t to)
    {
        THashContext ctx{};
        EXPECT_EQ(HashInit(&ctx, id), HASH_OK);
        const bool ok = HashFileRange(&ctx, path, from, to);
        std::string fed;
        EXPECT_EQ(HashFinal(&ctx, fed), HASH_OK);
        return {ok, fed};
    }
};

TEST_F(FileTest, WholeFilesOfEverySizeThatMatters)
{
    for (std::size_t size : {1u, 4095u, 4096u, 4097u, (1u << 20) + 3u}) {
        const std::string bytes = testsupport::RandomBytes(size, static_cast<std::uint32_t>(size));
        const std::string path = dir.Write("f" + std::to_string(size), bytes);
        EXPECT_EQ(GetFileLength(path), static_cast<std::int64_t>(size));
        for (std::int32_t id : kAlgorithms) {
            std::string text;
            EXPECT_EQ(HashFile(id, path, text), HASH_OK);
            EXPECT_EQ(text, OracleDigest(id, bytes)) << testsupport::AlgorithmName(id) << " size " << size;
        }
    }
}

TEST_F(FileTest, RangeReader)
{
    const std::string bytes = testsupport::RandomBytes(10000, 3);
    const std::string path = dir.Write("range", bytes);
    const std::string nothing = OracleDigest(HASH_MD5, "");
    struct Case {
        const char* what;
        std::uint64_t from, to;
        bool ok;
        std::string fed;
    };
    const Case cases[] = {
        {"inside", 100, 4500, true, OracleDigest(HASH_MD5, bytes.substr(100, 4400))},
        {"whole file", 0, 10000, true, OracleDigest(HASH_MD5, bytes)},
        {"from = to inside: one read, an empty feed", 5000, 5000, true, nothing},
        {"from = to at the end", 10000, 10000, false, nothing},
        {"from = to past the end", 20000, 20000, false, nothing},
        {"to past the end: everything up to the end is fed", 8000, 20000, false, OracleDigest(HASH_MD5, bytes.substr(8000))},
        {"to < from: nothing is read", 600, 500, false, nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [ok, fed] = Range(HASH_MD5, path, c.from, c.to);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(fed, c.fed);
    }
    THashContext ctx{};
    ASSERT_EQ(HashInit(&ctx, HASH_MD5), HASH_OK);
    EXPECT_FALSE(HashFileRange(&ctx, (dir.path() / "missing").string(), 0, 1));
    std::string text;
    EXPECT_EQ(HashFinal(&ctx, text), HASH_OK);
}

// Lengths and offsets are 64-bit: no 32-bit wrap at 2 GiB or 4 GiB.
TEST_F(FileTest, LargeOffsetsAndLengths)
{
    const std::uint64_t twoGiB = 1ull << 31;
    const std::string big = Sparse("big", twoGiB + 10);
    const auto [ok, fed] = Range(HASH_MD4, big, twoGiB, twoGiB + 10);
    EXPECT_TRUE(ok) << "a start offset of 2^31 seeks";
    EXPECT_EQ(fed, OracleDigest(HASH_MD4, std::string(10, '\0')));

    const std::string allOnes = Sparse("all-ones", 0xFFFFFFFFull);
    EXPECT_EQ(GetFileLength(allOnes), 0xFFFFFFFFll) << "4 GiB - 1 is a length, not a failure";
    const std::string over = Sparse("over", (1ull << 32) + 5);
    EXPECT_EQ(GetFileLength(over), (1ll << 32) + 5);
}

// FileDescribe tells what FileOpenAny told of an open file, and reports a
// failed fstat with its reason: a descriptor that was closed, or none at all.
TEST_F(FileTest, FileDescribeReportsAFailedQuery)
{
    const std::string path = dir.Write("described", "12345");
    Platform::FileInfo opened;
    int error = 0;
    const Platform::FileHandle file = Platform::FileOpenAny(path.c_str(), &opened, &error);
    ASSERT_NE(file, Platform::INVALID_FILE) << error;
    Platform::FileInfo described;
    ASSERT_TRUE(Platform::FileDescribe(file, &described, &error));
    EXPECT_EQ(described.kind, Platform::FileKind::Regular);
    EXPECT_EQ(described.size, 5);
    EXPECT_EQ(described.inode, opened.inode);
    EXPECT_EQ(described.device, opened.device);
    Platform::FileClose(file);

    for (const Platform::FileHandle gone : {file, Platform::INVALID_FILE}) {
        SCOPED_TRACE("handle " + std::to_string(gone));
        error = 0;
        EXPECT_FALSE(Platform::FileDescribe(gone, &described, &error));
        EXPECT_EQ(error, EBADF);
        EXPECT_EQ(Platform::FileSize(gone), -1) << "a failed length probe is no length of 0";
    }
}

// FileOpenRead opens regular files only, and a refusal leaves in errno the
// reason, as a failed open() does, never what an earlier call left there.
TEST_F(FileTest, FileOpenReadRefusesWithItsReason)
{
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::string path;
        int reason;
    };
    const Case cases[] = {
        {"a directory", dir.path().string(), EISDIR},
        {"a FIFO, opened without waiting", fifo, EINVAL},
        {"a device", "/dev/null", EINVAL},
        {"a missing file", (dir.path() / "missing").string(), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = EXDEV;  // stale: no step of the open gives it
        EXPECT_EQ(Platform::FileOpenRead(c.path.c_str()), Platform::INVALID_FILE);
        EXPECT_EQ(errno, c.reason) << std::strerror(errno);
    }
}

// A read that a signal interrupts (a handler installed without SA_RESTART,
// as a program that hosts the library may have) goes on, rather than fail
// as if the file could not be read.
TEST_F(FileTest, AReadInterruptedByASignalGoesOn)
{
    struct sigaction quiet {};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = 0;
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &before), 0);
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pthread_t reader = ::pthread_self();
    // Signals while the read waits, then the bytes it waits for.
    std::thread interrupter([&] {
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ::pthread_kill(reader, SIGUSR1);
        }
        EXPECT_EQ(::write(pipe[1], "late", 4), 4);
    });
    char buffer[16];
    std::uint32_t got = 0;
    int error = 0;
    const bool read = Platform::FileReadAny(pipe[0], buffer, sizeof buffer, &got, &error);
    interrupter.join();
    ::sigaction(SIGUSR1, &before, nullptr);
    ::close(pipe[0]);
    ::close(pipe[1]);
    EXPECT_TRUE(read) << std::strerror(error);
    EXPECT_EQ(std::string(buffer, read ? got : 0), "late");
}

}  // namespace
