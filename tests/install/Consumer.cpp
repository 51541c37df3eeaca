// A program outside the project, built against the installed service: digests
// "abc" in memory with each algorithm through the C functions and through the
// C++ face, then the file named on the command line both ways, copies a
// digest mid-message and finishes both apart, and abandons a digest and its
// copy mid-message (the leak checks run it under LeakSanitizer or valgrind).
#include "service/CryptoAPI.h"
#include "service/Digest.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    using namespace CryptoAPI;
    if (argc != 2)
        return 2;
    for (const std::int32_t id : {HASH_MD2, HASH_MD4, HASH_MD5}) {
        THashContext ctx{};
        std::string text;
        if (HashInit(&ctx, id) != HASH_OK || HashUpdate(&ctx, "abc", 3) != HASH_OK || HashFinal(&ctx, text) != HASH_OK)
            return 1;
        std::printf("%s\n", text.c_str());
    }
    std::string text;
    const std::int32_t result = HashFile(HASH_MD5, argv[1], text);
    std::printf("%d %s\n", static_cast<int>(result), text.c_str());

    for (const TAlgorithm algorithm : {TAlgorithm::MD2, TAlgorithm::MD4, TAlgorithm::MD5}) {
        TDigest digest = TDigest::Create(algorithm);
        digest.Update("abc");
        std::printf("%s %s\n", AlgorithmName(algorithm), digest.FinalHex().c_str());
    }
    const TOutcome<TDigestBytes> file = DigestFile(TAlgorithm::MD5, argv[1]);
    std::printf("%s %s\n", file.ErrorText(), file ? ToHexString(*file).c_str() : "");

    TDigest prefix = TDigest::Create(TAlgorithm::MD5);
    prefix.Update("ab");
    TDigest copy = prefix;
    copy.Update("c");
    prefix.Update("d");
    TDigest abd = TDigest::Create(TAlgorithm::MD5);
    abd.Update("abd");
    if (copy.FinalHex() != "900150983cd24fb0d6963f7d28e17f72" || prefix.FinalHex() != abd.FinalHex())
        return 1;

    TDigest abandoned = TDigest::Create(TAlgorithm::MD4);
    abandoned.Update("never finished");
    TDigest abandonedCopy = abandoned;
    abandonedCopy.Update(" either");
    return 0;
}
