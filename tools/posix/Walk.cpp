// The POSIX side of the tree walk (tools/WalkSystem.h). Each directory is
// opened once, relative to its parent's descriptor, and held open while its
// files are read, so that they too are opened relative to it. An entry's
// type comes from the listing (d_type): only a link, or an entry of a file
// system that gives no type (DT_UNKNOWN), costs a stat. A directory's
// device and inode, which the loop check needs and d_ino does not give at a
// mount point, come from fstat on its open descriptor.
#include "tools/WalkSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "tools/SystemReason.h"

namespace mdsum::sys {
namespace {

// A descriptor's status. glibc's fstat is fstatat(fd, "", AT_EMPTY_PATH),
// which the kernel treats as a lookup of the empty name; the fstat system
// call goes to the descriptor at once (a walk of 4 KiB files, one call a
// file: 3% less time in all). Where the system call's record is not glibc's
// struct stat, or is not known to be, fstat.
int StatDescriptor(int fd, struct stat* st) noexcept
{
#if defined(__linux__) && defined(__x86_64__) && defined(__LP64__) && defined(SYS_fstat)
    return static_cast<int>(::syscall(SYS_fstat, fd, st));
#else
    return ::fstat(fd, st);
#endif
}

// Lists a directory's names, sorts an entry into file, directory or skip, and identifies it by
// device and inode number. ListDirectory gives bare names with attributes of 0; ClassifyEntry
// ignores that entry and asks the system about name instead.
DirectoryId IdOf(const struct stat& st) noexcept
{
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A directory open for listing, and afterwards for opening its entries.
class PosixDirectory final : public Directory {
public:
    explicit PosixDirectory(DIR* dir) noexcept : dir_(dir) {}
    ~PosixDirectory() override { ::closedir(dir_); }
    PosixDirectory(const PosixDirectory&) = delete;
    PosixDirectory& operator=(const PosixDirectory&) = delete;

    int Descriptor() const noexcept { return ::dirfd(dir_); }
    DIR* Stream() const noexcept { return dir_; }

    Platform::FileHandle OpenFile(const char* base, Platform::FileInfo* info, int* error) const noexcept override
    {
        // Non-blocking, so that a FIFO put in the file's place cannot make
        // the open wait; a regular file's reads ignore the flag.
        int fd;
        do
            fd = ::openat(Descriptor(), base, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            *error = errno;
            return Platform::INVALID_FILE;
        }
        struct stat st;
        if (StatDescriptor(fd, &st) != 0) {
            *error = errno;
            ::close(fd);
            return Platform::INVALID_FILE;
        }
        // A directory is kept: its read fails with the system's reason, as
        // any file named does.
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            *error = 0;
            ::close(fd);
            return Platform::INVALID_FILE;
        }
        info->kind = S_ISREG(st.st_mode) ? Platform::FileKind::Regular : Platform::FileKind::Stream;
        info->size = S_ISREG(st.st_mode) ? st.st_size : 0;
        info->device = st.st_dev;
        info->inode = st.st_ino;
        info->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        return fd;
    }

private:
    DIR* dir_;
};

const PosixDirectory* Posix(const Directory* dir) noexcept
{
    return static_cast<const PosixDirectory*>(dir);
}

// The entry's status, at name.substr(base) of dir when it is held, else by
// the whole name; follow: of what a link leads to.
bool Status(const std::string& name, std::size_t base, const Directory* dir, bool follow, struct stat& st)
{
    if (dir != nullptr)
        return ::fstatat(Posix(dir)->Descriptor(), name.c_str() + base, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
    return (follow ? ::stat(name.c_str(), &st) : ::lstat(name.c_str(), &st)) == 0;
}

class PosixWalkSystem final : public WalkSystem {
public:
    std::string SystemRoot(const std::string&) const override { return {}; }
    std::string SystemJoin(const std::string& dir, const std::string& base) const override { return dir + '/' + base; }

    bool IsDirectory(const std::string& root) const override
    {
        struct stat st {};
        return ::stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }

    bool Open(const std::string& path, const Directory* parent, std::size_t base, OpenedDirectory& opened,
              std::string& reason) const override
    {
        constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
        int fd;
        do
            fd = parent != nullptr ? ::openat(Posix(parent)->Descriptor(), path.c_str() + base, kFlags)
                                   : ::open(path.c_str(), kFlags);
        while (fd < 0 && errno == EINTR);
        struct stat st {};
        if (fd < 0 || StatDescriptor(fd, &st) != 0) {
            reason = SystemReason(errno);
            if (fd >= 0)
                ::close(fd);
            return false;
        }
        DIR* dir = ::fdopendir(fd);
        if (dir == nullptr) {
            reason = SystemReason(errno);
            ::close(fd);
            return false;
        }
        try {
            opened.held = std::make_shared<PosixDirectory>(dir);
        } catch (...) {
            ::closedir(dir);
            throw;
        }
        opened.id = IdOf(st);
        return true;
    }

    bool List(const std::string&, const OpenedDirectory& opened, std::vector<DirectoryEntry>& entries,
              std::string& reason) const override
    {
        DIR* dir = Posix(opened.held.get())->Stream();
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
                entries.push_back({std::string(base), static_cast<std::uint32_t>(d->d_type)});
        }
        return true;
    }

    bool Classify(const std::string& name, std::size_t base, const Directory* dir, const DirectoryEntry& entry,
                  bool followLinks, EntryKind& kind, std::string& reason) const override
    {
        switch (entry.attributes) {
        case DT_REG:
            kind = EntryKind::File;
            return true;
        case DT_DIR:
            kind = EntryKind::Directory;
            return true;
        case DT_FIFO:
        case DT_CHR:
        case DT_BLK:
        case DT_SOCK:
            kind = EntryKind::Skip;
            return true;
        default:
            break;  // a link, or a type the listing did not give
        }
        struct stat st {};
        bool link = entry.attributes == DT_LNK;
        if (!link) {
            if (!Status(name, base, dir, false, st)) {
                reason = SystemReason(errno);
                return false;
            }
            link = S_ISLNK(st.st_mode);
        }
        if (link && !Status(name, base, dir, true, st)) {
            reason = SystemReason(errno);
            return false;
        }
        if (S_ISREG(st.st_mode))
            kind = EntryKind::File;
        else if (S_ISDIR(st.st_mode) && (!link || followLinks))
            kind = EntryKind::Directory;
        else
            kind = EntryKind::Skip;  // FIFOs, devices, sockets, links to directories not followed
        return true;
    }

    bool ListedAsDirectory(const DirectoryEntry& entry) const noexcept override { return entry.attributes == DT_DIR; }

    bool EndsWithSeparator(const std::string& path) const noexcept override { return path.ends_with('/'); }
};

}  // namespace

std::shared_ptr<const WalkSystem> NativeWalkSystem()
{
    return std::make_shared<PosixWalkSystem>();
}

}  // namespace mdsum::sys
