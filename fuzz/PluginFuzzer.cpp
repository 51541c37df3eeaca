// Init and GetHash with fuzzer-chosen MaxLen, each into a heap buffer of
// exactly min(MaxLen, text length) + 1 bytes, so AddressSanitizer reports any
// write past it. The file's contents come from the input; the digest is
// checked against Nettle, and a failure must leave the buffer untouched.
#include <fuzzer/FuzzedDataProvider.h>


#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "FuzzCheck.h"
#include "TestSupport.h"
#include "plugin/Velkin_MD2.h"

namespace {

constexpr char kSentinel = '\x5a';

// One scratch directory for the whole run, removed at exit.
const std::string& ScratchDir()
{
    static testsupport::TempDir dir;
    static const std::string path = dir.path().string();
    return path;
}

std::uint32_t PickMaxLen(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<std::uint32_t>(0, 40);
    case 1:
        return 0xFFFFFFFFu - in.ConsumeIntegralInRange<std::uint32_t>(0, 2);
    default:
        return in.ConsumeIntegral<std::uint32_t>();
    }
}

// A buffer of exactly n bytes, all sentinels.
std::unique_ptr<char[]> Buffer(std::size_t n)
{
    std::unique_ptr<char[]> b(new char[n]);
    std::memset(b.get(), kSentinel, n);
    return b;
}

void CheckCopy(const char* buffer, std::string_view text, std::size_t n, const char* what)
{
    FUZZ_CHECK(std::memcmp(buffer, text.data(), n) == 0 && buffer[n] == '\0', "%s: wrong bounded copy of %zu", what, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::uint32_t initMax = PickMaxLen(in);
    const std::uint32_t hashMax = PickMaxLen(in);
    const int target = in.ConsumeIntegralInRange<int>(0, 7);
    const std::string contents = in.ConsumeRemainingBytesAsString();

    {
        const std::size_t n = std::min<std::uint32_t>(initMax, 3);
        auto b = Buffer(n + 1);
        const std::int32_t rc = Init(b.get(), initMax);
        FUZZ_CHECK(rc == 32, "Init returned %d", rc);
        CheckCopy(b.get(), "MD2", n, "Init");
    }

    const std::string file = ScratchDir() + "/input";
    std::string path = file;
    const char* cpath = path.c_str();
    bool readable = false;
    switch (target) {
    case 0:
    case 1:
    case 2:
    case 3: {
        FILE* f = std::fopen(file.c_str(), "wb");
        FUZZ_CHECK(f != nullptr, "cannot write %s", file.c_str());
        FUZZ_CHECK(std::fwrite(contents.data(), 1, contents.size(), f) == contents.size(), "short write");
        std::fclose(f);
        readable = !contents.empty();  // an empty file has no digest
        break;
    }
    case 4:
        path = ScratchDir() + "/missing";
        cpath = path.c_str();
        break;
    case 5:
        cpath = ScratchDir().c_str();  // a directory
        break;
    case 6:
        cpath = "";
        break;
    default:
        cpath = nullptr;
        break;
    }

    const std::size_t n = std::min<std::uint32_t>(hashMax, 32);
    auto b = Buffer(n + 1);
    const std::int32_t rc = GetHash(cpath, b.get(), hashMax);
    if (readable) {
        FUZZ_CHECK(rc == static_cast<std::int32_t>(n), "GetHash returned %d for MaxLen %u", rc, hashMax);
        CheckCopy(b.get(), testsupport::OracleDigest(CryptoAPI::HASH_MD2, contents), n, "GetHash");
    } else {
        FUZZ_CHECK(rc == 0, "GetHash returned %d for target %d", rc, target);
        FUZZ_CHECK(std::all_of(b.get(), b.get() + n + 1, [](char c) { return c == kSentinel; }),
                   "a failed GetHash wrote into the buffer");
    }
    return 0;
}
