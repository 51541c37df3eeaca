// A plug-in whose Init names an algorithm but gives a digest length of 0:
// mdsum must refuse it rather than ask GetHash for no characters.
#include <cstdint>
#include <cstring>

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int32_t Init(char* buffer, std::uint32_t maxLen)
{
    if (maxLen >= 4)
        std::memcpy(buffer, "ZERO", 5);
    return 0;
}

EXPORT std::int32_t GetHash(const char* /*path*/, char* buffer, std::uint32_t /*maxLen*/)
{
    buffer[0] = '\0';
    return 0;
}
