#include "engines/CryptoUtils.h"

#include <cstring>

namespace CryptoUtils {

std::string ToHex(std::uint8_t n, std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(n, '0');
    // Fill from the least significant end; a shift of 64 or more is undefined,
    // so the value simply runs dry after sixteen digits.
    for (std::size_t i = n; i-- > 0 && value != 0;) {
        text[i] = kDigits[value & 0xF];
        value >>= 4;
    }
    return text;
}

namespace {

// The two digits of every byte value, so that a byte costs one lookup.
struct THexPairs {
    char pair[256][2];
};
constexpr THexPairs MakeHexPairs() noexcept
{
    constexpr char kDigits[] = "0123456789abcdef";
    THexPairs t{};
    for (unsigned b = 0; b < 256; ++b) {
        t.pair[b][0] = kDigits[b >> 4];
        t.pair[b][1] = kDigits[b & 0xF];
    }
    return t;
}
constexpr THexPairs kHexPairs = MakeHexPairs();

}  // namespace

void ToHexInto(std::span<const std::uint8_t> bytes, char* out) noexcept
{
    // This runs once for every digest printed.
    for (const std::uint8_t byte : bytes) {
        std::memcpy(out, kHexPairs.pair[byte], 2);
        out += 2;
    }
}

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    std::string text(2 * bytes.size(), '0');
    ToHexInto(bytes, text.data());
    return text;
}

}  // namespace CryptoUtils
