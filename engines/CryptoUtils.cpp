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
    std::string text;
    text.reserve(2 * bytes.size());
    for (std::uint8_t byte : bytes)
        text += ToHex(2, byte);
    return text;
}

}  // namespace CryptoUtils
