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
    // The highest descriptor open now bounds those the jobs cannot have.
    long highest = 2;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            highest = std::max(highest, std::strtol(entry->d_name, nullptr, 10));
        ::closedir(fds);
    } else {
        const int probeUpTo = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 4096));
        for (int fd = 3; fd < probeUpTo; ++fd)
            if (::fcntl(fd, F_GETFD) != -1)
                highest = fd;
    }
    constexpr rlim_t kSpare = 6;  // a list being checked, the plug-in, the runtime's own
    const rlim_t used = static_cast<rlim_t>(highest) + 1 + kSpare;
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
