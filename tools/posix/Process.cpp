// The POSIX implementation of tools/Process.h.
#include "tools/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace mdsum::sys {

std::vector<std::string> Arguments(int argc, char** argv)
{
    return {argv, argv + argc};
}

std::uint64_t DescriptorRoom() noexcept
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 0;
    // A new descriptor takes the lowest free number, which is below the soft
    // limit: the room is what is free below it. Descriptors at or above it
    // (a parent's, or those a debugger such as valgrind keeps for itself)
    // take none of it.
    rlim_t open = 0;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        while (const dirent* entry = ::readdir(fds)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd != own && fd >= 0 &&
                static_cast<rlim_t>(fd) < limit.rlim_cur)
                ++open;
        }
        ::closedir(fds);
    } else {
        const int probeUpTo = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096));
        for (int fd = 0; fd < probeUpTo; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                ++open;
    }
    constexpr rlim_t kSpare = 6;  // a list being checked, the plug-in, the runtime's own
    const rlim_t used = open + kSpare;
    return limit.rlim_cur > used ? limit.rlim_cur - used : 1;
}

std::string ExecutableDir()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    return dir;
}

}  // namespace mdsum::sys
