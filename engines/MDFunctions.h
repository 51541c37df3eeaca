// Boolean functions F and H, shared by the MD4 and MD5 compression functions.
#pragma once

#include <cstdint>

namespace MD {

// Each function is written so that x, the word the step before has just
// produced, enters as late as possible: the terms in y and z are ready early,
// and only the last one or two operations wait on x.

// (x and y) or (not x and z): x chooses between y and z.
constexpr std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return z ^ (x & (y ^ z));
}

constexpr std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return x ^ (y ^ z);
}

}  // namespace MD
