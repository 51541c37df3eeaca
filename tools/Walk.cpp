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
    Walker(const std::string& root, bool followLinks, std::size_t held, std::shared_ptr<const WalkSystem> system)
        : system_(std::move(system)), follow_(followLinks), held_(std::max<std::size_t>(held, 1))
    {
        Enter(root, nullptr, 0);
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
            if (Step(level, found, entry))
                return true;
        }
    }

private:
    // One directory on the current path: its entries, read and sorted when
    // it was entered, and the one to visit next.
    struct Level {
        std::string path;
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
        OpenedDirectory opened;
    };

    std::string Join(const std::string& dir, const std::string& base) const
    {
        std::string name;
        name.reserve(dir.size() + 1 + base.size());
        name.append(dir);
        if (!system_->EndsWithSeparator(name))
            name.push_back('/');
        name.append(base);
        return name;
    }

    // Visits one entry of level: true with entry set when it is a file or a
    // report; false when it was entered or passed over.
    bool Step(const Level& level, const DirectoryEntry& found, WalkEntry& entry)
    {
        std::string name = Join(level.path, found.name);
        const std::size_t base = name.size() - found.name.size();
        const Directory* dir = level.opened.held.get();
        EntryKind kind = EntryKind::Skip;
        std::string reason;
        if (!system_->Classify(name, base, dir, found, follow_, kind, reason)) {
            entry = {std::move(name), std::move(reason), nullptr, 0};
            return true;
        }
        if (kind == EntryKind::File) {
            entry = {std::move(name), {}, level.opened.held, base};
            return true;
        }
        if (kind == EntryKind::Directory) {
            const std::shared_ptr<Directory> parent = level.opened.held;  // levels_ may move
            Enter(name, parent.get(), base);                               // a report it gives waits in pending_
        }
        return false;
    }

    // Directories held open now: those on the current path and those whose
    // files are still out with the names given.
    std::size_t Held()
    {
        std::erase_if(given_, [](const std::weak_ptr<Directory>& d) { return d.expired(); });
        return given_.size();
    }

    void Enter(const std::string& path, const Directory* parent, std::size_t base)
    {
        Level level;
        level.path = path;
        std::string reason;
        if (!system_->Open(path, parent, base, level.opened, reason)) {
            pending_ = {path, std::move(reason), nullptr, 0};
            return;
        }
        for (const Level& up : levels_)
            if (up.opened.id == level.opened.id) {
                pending_ = {path, "file system loop detected (the same directory as '" + up.path + "')", nullptr, 0};
                return;
            }
        const bool listed = system_->List(path, level.opened, level.entries, reason);
        if (!reason.empty())
            pending_ = {path, std::move(reason), nullptr, 0};  // a listing that broke off: what was read is still walked
        if (!listed)
            return;
        if (level.opened.held != nullptr) {
            if (Held() < held_)
                given_.push_back(level.opened.held);
            else
                level.opened.held.reset();  // over the limit: its entries are opened by their whole names
        }
        // Byte order of the names: std::string compares as unsigned bytes.
        std::sort(level.entries.begin(), level.entries.end(),
                  [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
        levels_.push_back(std::move(level));
    }

    const std::shared_ptr<const WalkSystem> system_;
    const bool follow_;
    const std::size_t held_;
    std::vector<Level> levels_;
    std::vector<std::weak_ptr<Directory>> given_;  // every directory held open that may still be alive
    WalkEntry pending_;                            // a report waiting to be given
};

}  // namespace

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held,
                                        std::shared_ptr<const WalkSystem> system)
{
    if (root == "-" || !system->IsDirectory(root))
        return nullptr;
    return std::make_unique<Walker>(root, followLinks, held, std::move(system));
}

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held)
{
    return WalkDirectory(root, followLinks, held, NativeWalkSystem());
}

std::size_t WalkHeldDirectories(std::uint64_t room) noexcept
{
    // Enough for the directories on a usual path and those of the names in
    // flight; a sixteenth of the room under a low limit.
    constexpr std::uint64_t kMost = 64;
    return static_cast<std::size_t>(room == 0 ? kMost : std::clamp<std::uint64_t>(room / 16, 1, kMost));
}

}  // namespace mdsum::sys
