// A program outside the project, built against the installed service: digests
// "abc" in memory with each algorithm, then the file named on the command line.
#include "service/CryptoAPI.h"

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
    return 0;
}
