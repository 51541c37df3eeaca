#include "engines/CryptoUtils.h"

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

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    // Written in place: this runs once for every digest printed.
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(2 * bytes.size(), '0');
    char* out = text.data();
    for (const std::uint8_t byte : bytes) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0xF];
    }
    return text;
}

}  // namespace CryptoUtils
