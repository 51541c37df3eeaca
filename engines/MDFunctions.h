// Boolean functions F and H, shared by the MD4 and MD5 compression functions.
#pragma once

#include <cstdint>

namespace MD {

constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return (x & y) | (~x & z);
}

constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return x ^ y ^ z;
}

}  // namespace MD
