/*
 * Puts output into files on POSIX in two ways. One opens a file and moves it onto standard output,
 * so that later writes there land in it. The other replaces a file as a whole: links are followed
 * to the real target, the new content goes to a temporary file beside it, and a commit renames
 * that over the target. Until the rename the target keeps its old content, and a replacement
 * dropped before then removes its temporary file. Device and inode numbers identify regular files,
 * whatever path led to them.
 */
#include "tools/Output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "tools/SystemReason.h"

namespace mdsum::sys {
namespace {

std::string Reason(int error)
{
    return SystemReason(static_cast<int>(error));
}

// The directory part of path, with its trailing '/'; "" for a bare name.
std::string DirectoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// path with its symbolic links followed to what they lead to, which need
// not exist; false with the reason for a loop.
bool FollowLinks(std::string path, std::string& target, std::string& reason)
{
    // Each round resolves one link, in the last component only, as lstat follows those in the
    // directories itself. A chain that has not ended after 40 rounds is reported as a loop.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info;
        // A failed lstat also ends the search, so a link to a missing file yields the name to
        // create.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            target = path;
            return true;
        }
        // Some file systems give a link's size as 0, hence PATH_MAX. The extra byte reveals
        // truncation: for a size of 5 the buffer holds 6, and a readlink that fills all 6 may have
        // cut the text short.
        std::vector<char> link(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<std::size_t>(n) >= link.size()) {
            reason = Reason(n < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        const std::string to(link.data(), static_cast<std::size_t>(n));
        // A relative link counts from the directory holding it: a/list leading to ../b/new becomes
        // a/../b/new.
        path = to.starts_with('/') ? to : DirectoryOf(path) + to;
    }
    reason = Reason(ELOOP);
    return false;
}

// Owns the descriptor and the temporary file. Writes come first, then one Commit, which closes the
// descriptor.
class PosixReplacement final : public Replacement {
public:
    PosixReplacement(std::string target, std::string temp, int fd, bool existed, const struct stat& old)
        : target_(std::move(target)), temp_(std::move(temp)), fd_(fd), existed_(existed), old_(old)
    {
    }
    ~PosixReplacement() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        if (!committed_)
            ::unlink(temp_.c_str());
    }

    bool Write(std::string_view bytes, std::string& reason) override
    {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR)
                continue;
            // A write that takes nothing sets no errno, so it is reported as a full disk.
            if (n <= 0) {
                reason = Reason(n < 0 ? errno : ENOSPC);
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool Commit(std::string& reason) override
    {
        // The old mode (a new list: what creating a file gives, the umask
        // applied); the old owner and group where mdsum may give them.
        mode_t mode = 0;
        if (existed_) {
            mode = old_.st_mode & 07777;
            // Ownership goes before the mode, because changing it can clear the set-user-ID and
            // set-group-ID bits.
            if (::fchown(fd_, old_.st_uid, old_.st_gid) != 0 &&
                ::fchown(fd_, static_cast<uid_t>(-1), old_.st_gid) != 0) {
                // Neither the owner nor the group (the group alone works for a
                // member): the list keeps mdsum's own, as a copy of it would.
            }
        } else {
            // umask can be read only by setting it, so it is put back at once. A mask of 022 gives
            // mode 0644.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            mode = 0666 & ~mask;
        }
        // The data is synced before the rename, or a crash could leave the target's name on
        // incomplete content.
        if (::fchmod(fd_, mode) != 0 || ::fsync(fd_) != 0) {
            reason = Reason(errno);
            return false;
        }
        const int closed = ::close(fd_);
        // Cleared even when close failed, so that the destructor does not close the number again.
        fd_ = -1;
        if (closed != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
            reason = Reason(errno);
            return false;
        }
        committed_ = true;
        // The rename itself on disk: the directory's entry.
        const std::string dir = DirectoryOf(target_);
        if (const int d = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); d >= 0) {
            (void)::fsync(d);
            ::close(d);
        }
        return true;
    }

    const std::string& Target() const override { return target_; }
    const std::string& NewFile() const override { return temp_; }

private:
    std::string target_, temp_;
    int fd_;
    bool existed_;
    struct stat old_;
    bool committed_ = false;
};

}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity& identity)
{
    struct stat info;
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
    return true;
}

bool OutputToFile(const std::string& path, FileIdentity& identity, std::string& reason)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        reason = Reason(errno);
        return false;
    }
    if (struct stat info; ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode))
        identity = {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino), true};
    const bool moved = fd == STDOUT_FILENO || ::dup2(fd, STDOUT_FILENO) == STDOUT_FILENO;
    // Saved because the close below may change errno.
    const int err = errno;
    if (fd != STDOUT_FILENO)
        ::close(fd);
    if (!moved)
        reason = Reason(err);
    return moved;
}

std::unique_ptr<Replacement> StartReplacing(const std::string& path, std::string& reason)
{
    std::string target;
    if (!FollowLinks(path, target, reason))
        return nullptr;
    struct stat old {};
    const bool existed = ::stat(target.c_str(), &old) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        reason = "not a regular file";
        return nullptr;
    }
    const std::size_t slash = target.rfind('/');
    // The same directory keeps the rename within one file system. For out/list the template is
    // out/.list.XXXXXX, whose X's mkstemp overwrites in place.
    std::string temp = DirectoryOf(target) + "." + target.substr(slash == std::string::npos ? 0 : slash + 1) +
                       ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        reason = Reason(errno);
        return nullptr;
    }
    (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
    return std::make_unique<PosixReplacement>(std::move(target), std::move(temp), fd, existed, old);
}

}  // namespace mdsum::sys
