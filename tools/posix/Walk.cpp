// The POSIX implementation of tools/Walk.h.
#include "tools/Walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "tools/DigestSource.h"

namespace mdsum::sys {
namespace {

class PosixTreeWalk final : public TreeWalk {
public:
    PosixTreeWalk(const std::string& root, const struct stat& st, bool followLinks) : follow_(followLinks)
    {
        Enter(root, st);
    }

    bool Next(WalkEntry& entry) override
    {
        for (;;) {
            if (!pending_.name.empty()) {
                entry = std::move(pending_);
                pending_ = {};
                return true;
            }
            if (levels_.empty())
                return false;
            Level& level = levels_.back();
            if (level.next == level.names.size()) {
                levels_.pop_back();
                continue;
            }
            const std::string& base = level.names[level.next++];
            std::string name = Join(level.path, base);
            if (Step(std::move(name), entry))
                return true;
        }
    }

private:
    // One directory on the current path: its entries, read and sorted when
    // it was entered, and the one to visit next.
    struct Level {
        std::string path;
        std::vector<std::string> names;
        std::size_t next = 0;
        dev_t device = 0;
        ino_t inode = 0;
    };

    static std::string Join(const std::string& dir, const std::string& base)
    {
        std::string name;
        name.reserve(dir.size() + 1 + base.size());
        name.append(dir);
        if (!name.ends_with('/'))
            name.push_back('/');
        name.append(base);
        return name;
    }

    // Visits one entry: true with entry set when it is a file or a report;
    // false when it was entered or passed over.
    bool Step(std::string name, WalkEntry& entry)
    {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0)
            return Report(std::move(name), errno, entry);
        if (S_ISLNK(st.st_mode)) {
            if (::stat(name.c_str(), &st) != 0)
                return Report(std::move(name), errno, entry);
            if (S_ISDIR(st.st_mode) && !follow_)
                return false;
        }
        if (S_ISREG(st.st_mode)) {
            entry = {std::move(name), {}};
            return true;
        }
        if (S_ISDIR(st.st_mode))
            Enter(name, st);  // a report it gives waits in pending_
        return false;
    }

    static bool Report(std::string name, int error, WalkEntry& entry)
    {
        entry = {std::move(name), SystemReason(error)};
        return true;
    }

    void Enter(const std::string& path, const struct stat& st)
    {
        for (const Level& level : levels_)
            if (level.device == st.st_dev && level.inode == st.st_ino) {
                pending_ = {path, "file system loop detected (the same directory as '" + level.path + "')"};
                return;
            }
        Level level;
        level.path = path;
        level.device = st.st_dev;
        level.inode = st.st_ino;
        DIR* dir = ::opendir(path.c_str());
        if (dir == nullptr) {
            pending_ = {path, SystemReason(errno)};
            return;
        }
        for (;;) {
            errno = 0;
            const dirent* d = ::readdir(dir);
            if (d == nullptr) {
                if (errno != 0)
                    pending_ = {path, SystemReason(errno)};  // what was read is still walked
                break;
            }
            const std::string_view base = d->d_name;
            if (base != "." && base != "..")
                level.names.emplace_back(base);
        }
        ::closedir(dir);
        // Byte order: std::string compares as unsigned bytes.
        std::sort(level.names.begin(), level.names.end());
        levels_.push_back(std::move(level));
    }

    const bool follow_;
    std::vector<Level> levels_;
    WalkEntry pending_;  // a report waiting to be given
};

}  // namespace

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks)
{
    struct stat st {};
    if (root == "-" || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return nullptr;
    return std::make_unique<PosixTreeWalk>(root, st, followLinks);
}

}  // namespace mdsum::sys
