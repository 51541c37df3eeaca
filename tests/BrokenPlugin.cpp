// Plug-ins whose Init is broken, which mdsum must refuse rather than use:
// built once naming an algorithm with a digest length of 0, and once
// (EMPTY_NAME) with a sound length but no name at all.
#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int32_t Init(char* buffer, std::uint32_t maxLen)
{
#ifdef EMPTY_NAME
    if (maxLen >= 1)
        buffer[0] = '\0';
    return 32;
#else
    if (maxLen >= 4)
        std::memcpy(buffer, "ZERO", 5);
    return 0;
#endif
}

EXPORT std::int32_t GetHash(const char* /*path*/, char* buffer, std::uint32_t maxLen)
{
    std::memset(buffer, '0', maxLen);
    buffer[maxLen > 32 ? 32 : 0] = '\0';
    return maxLen > 32 ? 32 : 0;
}
