// A sparse file of 5 GiB + 3 bytes digested whole with MD5: lengths and the
// running total stay 64-bit all the way through. The oracle streams the same
// zeros from memory, so the test needs no disk space and no second file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "service/CryptoAPI.h"
#include "TestSupport.h"

namespace {

TEST(LongFile, SparseFiveGiBPlusThreeBytesWithMd5)
{
    constexpr std::uint64_t kZeros = 5ull << 30;
    constexpr char kTail[] = "end";
    testsupport::TempDir dir;
    const std::string path = (dir.path() / "sparse").string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, kTail, 3, static_cast<off_t>(kZeros)), 3);
    ::close(fd);
    ASSERT_EQ(CryptoAPI::GetFileLength(path), static_cast<std::int64_t>(kZeros + 3));

    md5_ctx oracle;
    md5_init(&oracle);
    const std::vector<std::uint8_t> zeros(1 << 20, 0);
    for (std::uint64_t done = 0; done < kZeros; done += zeros.size())
        md5_update(&oracle, zeros.size(), zeros.data());
    md5_update(&oracle, 3, reinterpret_cast<const std::uint8_t*>(kTail));
    std::uint8_t digest[16];
    md5_digest(&oracle, sizeof digest, digest);

    std::string text;
    ASSERT_EQ(CryptoAPI::HashFile(CryptoAPI::HASH_MD5, path, text), CryptoAPI::HASH_OK);
    EXPECT_EQ(text, testsupport::Hex(digest, sizeof digest));
}

}  // namespace
