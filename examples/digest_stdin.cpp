// Prints the digest of standard input, read in chunks as it arrives:
//
//   some-command | digest_stdin [md2|md4|md5]
//
// The default algorithm is MD5.
#include <cstddef>
#include <cstdio>
#include <span>

#include "service/Digest.h"

int main(int argc, char** argv)
{
    using namespace CryptoAPI;
    TOutcome<TDigest> digest = TDigest::Create(argc > 1 ? argv[1] : "md5");
    if (!digest) {
        std::fprintf(stderr, "digest_stdin: %s: %s\n", argv[1], digest.ErrorText());
        return 2;
    }
    std::byte chunk[64 * 1024];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) != 0)
        digest->Update(std::span<const std::byte>(chunk, got));
    if (std::ferror(stdin)) {
        std::perror("digest_stdin: standard input");
        return 1;
    }
    std::printf("%s  -\n", digest->FinalHex().c_str());
    return 0;
}
