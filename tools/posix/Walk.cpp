// The POSIX side of the tree walk (tools/WalkSystem.h).
#include "tools/WalkSystem.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "tools/SystemReason.h"

namespace mdsum::sys {
namespace {

DirectoryId IdOf(const struct stat& st) noexcept
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

std::string SystemRoot(const std::string&)
{
    return {};
}

std::string SystemJoin(const std::string& dir, const std::string& base)
{
    return dir + '/' + base;
}

bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries, std::string& reason)
{
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        reason = SystemReason(errno);
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* d = ::readdir(dir);
        if (d == nullptr) {
            if (errno != 0)
                reason = SystemReason(errno);
            break;
        }
        const std::string_view base = d->d_name;
        if (base != "." && base != "..")
            entries.push_back({std::string(base), 0});
    }
    ::closedir(dir);
    return true;
}

bool ClassifyEntry(const std::string& name, const DirectoryEntry&, bool followLinks, EntryKind& kind, DirectoryId& id,
                   std::string& reason)
{
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::stat(name.c_str(), &st) != 0) {
        reason = SystemReason(errno);
        return false;
    }
    if (S_ISREG(st.st_mode))
        kind = EntryKind::File;
    else if (S_ISDIR(st.st_mode) && (!link || followLinks))
        kind = EntryKind::Directory;
    else
        kind = EntryKind::Skip;  // FIFOs, devices, sockets, links to directories not followed
    id = IdOf(st);
    return true;
}

bool RootDirectory(const std::string& root, DirectoryId& id)
{
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    id = IdOf(st);
    return true;
}

bool EndsWithSeparator(const std::string& path) noexcept
{
    return path.ends_with('/');
}

}  // namespace mdsum::sys
