// A sparse file of 5 GiB + 3 bytes digested whole with MD5: lengths and the
// running total stay 64-bit all the way through, in HashFile and in one
// TDigest::Update of the whole file mapped into memory. The oracle streams the
// same zeros from memory, so the test needs no disk space and no second file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <span>
#include <vector>

#include "service/CryptoAPI.h"
#include "service/Digest.h"
#include "TestSupport.h"

namespace {

constexpr std::uint64_t kZeros = 5ull << 30;
constexpr char kTail[] = "end";

// Makes the sparse file in dir and returns its path and a descriptor open
// for reading it.
std::pair<std::string, int> SparseFile(const testsupport::TempDir& dir)
{
    const std::string path = (dir.path() / "sparse").string();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, kTail, 3, static_cast<off_t>(kZeros)), 3);
    return {path, fd};
}

// Nettle's MD5 of the sparse file's bytes, streamed from memory.
std::string Oracle()
{
    md5_ctx oracle;
    md5_init(&oracle);
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    for (std::uint64_t done = 0; done < kZeros; done += zeros.size())
        md5_update(&oracle, zeros.size(), zeros.data());
    md5_update(&oracle, 3, reinterpret_cast<const std::uint8_t*>(kTail));
    std::uint8_t digest[16];
    md5_digest(&oracle, sizeof digest, digest);
    return testsupport::Hex(digest, sizeof digest);
}

TEST(LongFile, SparseFiveGiBPlusThreeBytesWithMd5)
{
    testsupport::TempDir dir;
    const auto [path, fd] = SparseFile(dir);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_EQ(CryptoAPI::GetFileLength(path), static_cast<std::int64_t>(kZeros + 3));
    std::string text;
    ASSERT_EQ(CryptoAPI::HashFile(CryptoAPI::HASH_MD5, path, text), CryptoAPI::HASH_OK);
    EXPECT_EQ(text, Oracle());
}

// One span longer than any 32-bit count: TDigest feeds it in pieces.
TEST(LongFile, OneUpdateOfTheMappedSparseFileWithMd5)
{
    testsupport::TempDir dir;
    const auto [path, fd] = SparseFile(dir);
    ASSERT_GE(fd, 0);
    void* mapped = ::mmap(nullptr, kZeros + 3, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(mapped, MAP_FAILED);
    CryptoAPI::TDigest whole = CryptoAPI::TDigest::Create(CryptoAPI::TAlgorithm::MD5);
    whole.Update(std::span<const std::byte>(static_cast<const std::byte*>(mapped), kZeros + 3));
    ::munmap(mapped, kZeros + 3);
    EXPECT_EQ(whole.FinalHex(), Oracle());
}

}  // namespace
