// Small helpers shared by the digest engines and the service: hex text and
// word rotation.
#pragma once

#include <bit>
#include <cstdint>
#include <span>
#include <string>

namespace CryptoUtils {

// Returns exactly n lowercase hex digits for the low 4n bits of value, most
// significant digit first; digits beyond the sixteenth are 0.
std::string ToHex(std::uint8_t n, std::uint64_t value);

// The digest text of bytes: each byte in turn as ToHex(2, byte) writes it,
// two lowercase digits, high nibble first, with no separator.
std::string ToHex(std::span<const std::uint8_t> bytes);
// The same text written at out, 2 * bytes.size() characters, no terminator.
void ToHexInto(std::span<const std::uint8_t> bytes, char* out) noexcept;

// Rotates value left by (shift mod 32) bits.
constexpr std::uint32_t RotL(std::uint32_t value, std::uint8_t shift) noexcept
{
    return std::rotl(value, shift & 31);
}

}  // namespace CryptoUtils
