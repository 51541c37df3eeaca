// The tree walk of mdsum -r: the order, the loops and the reports, the same
// on every system; what it asks of the system is in tools/WalkSystem.h.
#include "tools/Walk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tools/WalkSystem.h"

namespace mdsum::sys {
namespace {

class Walker final : public TreeWalk {
public:
    Walker(const std::string& root, std::string system, const DirectoryId& id, bool followLinks)
        : follow_(followLinks)
    {
        Enter(root, std::move(system), id);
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
            if (level.next == level.entries.size()) {
                levels_.pop_back();
                continue;
            }
            const DirectoryEntry found = std::move(level.entries[level.next++]);
            std::string system = level.system.empty() ? std::string() : SystemJoin(level.system, found.name);
            if (Step(Join(level.path, found.name), std::move(system), found, entry))
                return true;
        }
    }

private:
    // One directory on the current path: its entries, read and sorted when
    // it was entered, and the one to visit next.
    struct Level {
        std::string path;
        std::string system;  // the system's name for it, when not path
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
        DirectoryId id;
    };

    static std::string Join(const std::string& dir, const std::string& base)
    {
        std::string name;
        name.reserve(dir.size() + 1 + base.size());
        name.append(dir);
        if (!EndsWithSeparator(name))
            name.push_back('/');
        name.append(base);
        return name;
    }

    // Visits one entry (name printed, system the system's name when not
    // name): true with entry set when it is a file or a report; false when
    // it was entered or passed over.
    bool Step(std::string name, std::string system, const DirectoryEntry& found, WalkEntry& entry)
    {
        EntryKind kind = EntryKind::Skip;
        DirectoryId id;
        std::string reason;
        if (!ClassifyEntry(system.empty() ? name : system, found, follow_, kind, id, reason)) {
            entry = {std::move(name), std::move(reason), {}};
            return true;
        }
        if (kind == EntryKind::File) {
            entry = {std::move(name), {}, std::move(system)};
            return true;
        }
        if (kind == EntryKind::Directory)
            Enter(name, std::move(system), id);  // a report it gives waits in pending_
        return false;
    }

    void Enter(const std::string& path, std::string system, const DirectoryId& id)
    {
        for (const Level& level : levels_)
            if (level.id == id) {
                pending_ = {path, "file system loop detected (the same directory as '" + level.path + "')", {}};
                return;
            }
        Level level;
        level.path = path;
        level.system = std::move(system);
        level.id = id;
        std::string reason;
        const bool listed = ListDirectory(level.system.empty() ? path : level.system, level.entries, reason);
        if (!reason.empty())
            pending_ = {path, std::move(reason), {}};  // a listing that broke off: what was read is still walked
        if (!listed)
            return;
        // Byte order of the names: std::string compares as unsigned bytes.
        std::sort(level.entries.begin(), level.entries.end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
        levels_.push_back(std::move(level));
    }

    const bool follow_;
    std::vector<Level> levels_;
    WalkEntry pending_;  // a report waiting to be given
};

}  // namespace

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks)
{
    if (root == "-")
        return nullptr;
    std::string system = SystemRoot(root);
    DirectoryId id;
    if (!RootDirectory(system.empty() ? root : system, id))
        return nullptr;
    return std::make_unique<Walker>(root, std::move(system), id, followLinks);
}

}  // namespace mdsum::sys
