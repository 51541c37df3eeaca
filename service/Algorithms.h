// The algorithms the service knows, one row each: id, name and digest sizes.
// Every caller that lists, names or measures an algorithm (option parsing,
// --help, tag parsing, the check-line parser) reads this table, so adding an
// algorithm means one row in the service and its engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "service/CryptoAPI.h"

namespace CryptoAPI {

// The algorithms as the C++ face names them (TDigest, THashBatch): no integer
// converts to one by accident. A value cast from an integer that names no
// algorithm is refused where it is used.
enum class TAlgorithm : std::int32_t { MD2 = HASH_MD2, MD4 = HASH_MD4, MD5 = HASH_MD5 };

struct TAlgorithmInfo {
    std::int32_t Id;         // HASH_MD2, HASH_MD4, HASH_MD5
    const char* Name;        // as tagged digest lines show it: "MD2"
    std::size_t DigestSize;  // bytes of the digest
    std::size_t HexLength;   // characters of its digest text, 2 * DigestSize
};

// Every supported algorithm, in id order.
std::span<const TAlgorithmInfo> Algorithms() noexcept;

// The row of id; null for an unsupported id.
const TAlgorithmInfo* FindAlgorithm(std::int32_t id) noexcept;

// The row whose name is name in any ASCII case ("md5" finds MD5); null for none.
const TAlgorithmInfo* FindAlgorithmByName(std::string_view name) noexcept;

// c with an ASCII capital letter folded to lower case; any other byte as it
// is, whatever the locale.
constexpr char LowerAscii(char c) noexcept
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether a and b are equal when ASCII letters are folded to one case; other
// bytes compare as they are, whatever the locale.
constexpr bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

}  // namespace CryptoAPI
