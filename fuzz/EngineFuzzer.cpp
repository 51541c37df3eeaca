// The engines over a message cut into pieces at fuzzer-chosen points: the
// digest must not depend on the cuts, and must equal Nettle's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "engines/MD.h"

namespace {

std::string Md2(const std::vector<std::uint8_t>& msg, const std::vector<std::size_t>& pieces)
{
    MD::TMD2Context ctx;
    MD::MD2Init(&ctx);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        MD::MD2Update(&ctx, msg.data() + at, static_cast<std::uint32_t>(n));
        at += n;
    }
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MD2Final(&ctx, digest);
    return testsupport::Hex(digest, sizeof digest);
}

std::string Md45(const std::vector<std::uint8_t>& msg, const std::vector<std::size_t>& pieces, MD::TTransformProc transform)
{
    MD::TMDContext ctx;
    MD::MDInit(&ctx);
    std::size_t at = 0;
    for (std::size_t n : pieces) {
        MD::MDUpdate(&ctx, msg.data() + at, static_cast<std::uint32_t>(n), transform);
        at += n;
    }
    std::uint8_t digest[MD::DIGEST_SIZE];
    MD::MDFinal(&ctx, transform, digest);
    return testsupport::Hex(digest, sizeof digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    // Piece lengths come from the tail of the input, the message is the rest.
    std::vector<std::size_t> cuts(in.ConsumeIntegralInRange<std::size_t>(0, 24));
    for (std::size_t& n : cuts)
        n = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::size_t>(0, 70) : in.ConsumeIntegralInRange<std::size_t>(0, 5000);
    const std::vector<std::uint8_t> msg = in.ConsumeRemainingBytes<std::uint8_t>();

    // Cut lengths past the end shrink to what is left; the remainder is the last piece.
    std::vector<std::size_t> pieces;
    std::size_t left = msg.size();
    for (std::size_t n : cuts) {
        n = std::min(n, left);
        pieces.push_back(n);
        left -= n;
    }
    pieces.push_back(left);
    const std::vector<std::size_t> whole{msg.size()};
    const std::string_view view(reinterpret_cast<const char*>(msg.data()), msg.size());

    struct Engine {
        std::int32_t id;
        MD::TTransformProc transform;  // null for MD2
    };
    for (const Engine& e : {Engine{CryptoAPI::HASH_MD2, nullptr}, Engine{CryptoAPI::HASH_MD4, MD::MD4Transform},
                            Engine{CryptoAPI::HASH_MD5, MD::MD5Transform}}) {
        const std::string split = e.transform == nullptr ? Md2(msg, pieces) : Md45(msg, pieces, e.transform);
        const std::string once = e.transform == nullptr ? Md2(msg, whole) : Md45(msg, whole, e.transform);
        const std::string oracle = testsupport::OracleDigest(e.id, view);
        const char* name = testsupport::AlgorithmName(e.id);
        FUZZ_CHECK(once == oracle, "%s of %zu bytes: %s, Nettle %s", name, msg.size(), once.c_str(), oracle.c_str());
        FUZZ_CHECK(split == once, "%s in %zu pieces: %s, at once %s", name, pieces.size(), split.c_str(), once.c_str());
    }
    return 0;
}
