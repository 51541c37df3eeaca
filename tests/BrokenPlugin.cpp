// Plug-ins whose Init is broken, which mdsum must refuse rather than use:
// built once naming an algorithm with a digest length of 0, and once
// (EMPTY_NAME) with a sound length but no name at all. LONG_NAME fills the
// whole buffer with its name and writes no NUL, which mdsum must cut.
// DIGEST, when defined, is the text GetHash gives (as 32 digits) in place
// of 32 zeros: not hex, too short, uppercase. WIDE gives the widest digest
// a plug-in may announce, 1024 digits, in upper and lower case. LAZY_FD
// opens a descriptor on its first call and uses it on every later one, from
// whichever thread calls: it fails a file when that descriptor is not the
// one it opened.
#include <cstdint>
#include <cstring>
#if defined(LAZY_FD)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT std::int32_t Init(char* buffer, std::uint32_t maxLen)
{
#if defined(EMPTY_NAME)
    if (maxLen >= 1)
        buffer[0] = '\0';
    return 32;
#elif defined(LONG_NAME)
    std::memset(buffer, 'N', maxLen + 1);
    return 32;
#elif defined(WIDE)
    if (maxLen >= 4)
        std::memcpy(buffer, "WIDE", 5);
    return 1024;
#elif defined(DIGEST)
    if (maxLen >= 3)
        std::memcpy(buffer, "MD5", 4);
    return 32;
#else
    if (maxLen >= 4)
        std::memcpy(buffer, "ZERO", 5);
    return 0;
#endif
}

#if !defined(DIGEST)
#define DIGEST "00000000000000000000000000000000"
#endif

// The same digest text for every file, in a buffer of maxLen + 1 bytes.
EXPORT std::int32_t GetHash(const char* /*path*/, char* buffer, std::uint32_t maxLen)
{
#if defined(LAZY_FD)
    // Opened once, by the first call; then every call, on any thread, must
    // find it still /dev/null. A call sleeps a little, so that every
    // thread of the caller gets some of the files.
    struct Opened {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        struct stat st {};
        bool ok = fd >= 0 && ::fstat(fd, &st) == 0;
    };
    static const Opened opened;
    struct stat now {};
    if (!opened.ok || ::fstat(opened.fd, &now) != 0 || now.st_rdev != opened.st.st_rdev ||
        now.st_ino != opened.st.st_ino)
        return 0;
    ::usleep(2000);
#endif
#if defined(WIDE)
    if (maxLen < 1024)
        return 0;
    for (std::uint32_t i = 0; i < 1024; ++i)
        buffer[i] = (i / 16) % 2 == 0 ? "0123456789abcdef"[i % 16] : "0123456789ABCDEF"[i % 16];
    buffer[1024] = '\0';
    return 1024;
#else
    if (maxLen < 32)
        return 0;
    std::memcpy(buffer, DIGEST, sizeof DIGEST);
    return 32;
#endif
}
