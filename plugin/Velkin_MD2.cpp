// The plug-in's main module: Init and GetHash over the digest service.
#include "plugin/Velkin_MD2.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "service/CryptoAPI.h"

namespace {

// Copies min(maxLen, text length) characters and a NUL; returns the count.
std::int32_t BoundedCopy(std::string_view text, char* buffer, std::uint32_t maxLen) noexcept
{
    const std::size_t n = std::min<std::size_t>(maxLen, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<std::int32_t>(n);
}

}  // namespace

extern "C" std::int32_t VELKIN_API Init(char* Buffer, std::uint32_t MaxLen) noexcept
{
    if (Buffer != nullptr)
        BoundedCopy("MD2", Buffer, MaxLen);
    return 32;
}

extern "C" std::int32_t VELKIN_API GetHash(const char* Path, char* Buffer, std::uint32_t MaxLen) noexcept
{
    if (Buffer == nullptr)
        return 0;
    // Nothing thrown beneath (out of memory) may cross into the host: it is a
    // failure like any other, and the strings are released as the stack unwinds.
    try {
        const std::string path = Path != nullptr ? Path : "";
        std::string digest;
        if (CryptoAPI::HashFile(CryptoAPI::HASH_MD2, path, digest) != CryptoAPI::HASH_OK)
            return 0;
        return BoundedCopy(digest, Buffer, MaxLen);
    } catch (...) {
        return 0;
    }
}
