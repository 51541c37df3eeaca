// Prints the digest of each file named on the command line, as md5sum does:
//
//   digest_files [-a md2|md4|md5] FILE...
//
// The default algorithm is MD5. A file that cannot be digested is reported on
// stderr, and the exit status is then 1.
#include <cstdio>
#include <string>
#include <string_view>

#include "service/Digest.h"

int main(int argc, char** argv)
{
    using namespace CryptoAPI;
    TAlgorithm algorithm = TAlgorithm::MD5;
    int first = 1;
    if (argc > 2 && std::string_view(argv[1]) == "-a") {
        const TOutcome<TDigest> named = TDigest::Create(argv[2]);
        if (!named) {
            std::fprintf(stderr, "digest_files: %s: %s\n", argv[2], named.ErrorText());
            return 2;
        }
        algorithm = named->Algorithm();
        first = 3;
    }
    int status = 0;
    for (int i = first; i < argc; ++i) {
        const TOutcome<TDigestBytes> digest = DigestFile(algorithm, argv[i]);
        if (digest) {
            std::printf("%s  %s\n", ToHexString(*digest).c_str(), argv[i]);
        } else {
            std::fprintf(stderr, "digest_files: %s: %s\n", argv[i], digest.ErrorText());
            status = 1;
        }
    }
    return status;
}
