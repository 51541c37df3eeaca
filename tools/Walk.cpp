// The tree walk of mdsum -r: the order, the loops and the reports, the same
// on every system; what it asks of the system is in tools/WalkSystem.h.
// With helpers, the directories the walk is about to enter are listed
// ahead of it (tools/WalkAhead.h); what it gives is the same either way.
#include "tools/Walk.h"

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "tools/Exclusions.h"
#include "tools/WalkAhead.h"
#include "tools/WalkSystem.h"

namespace mdsum::sys {
namespace {

class Walker final : public TreeWalk {
public:
    Walker(const std::string& root, std::string rootSystem, bool followLinks, std::size_t held, unsigned helpers,
           std::shared_ptr<const WalkSystem> system, const Exclusions* exclude)
        : system_(std::move(system)), follow_(followLinks),
          exclude_(exclude != nullptr && !exclude->Empty() ? exclude : nullptr),
          below_(root.size() + (system_->EndsWithSeparator(root) ? 0 : 1)), held_(held),
          ahead_(system_, held_ >= 4 ? helpers : 0),
          aheadMost_(ahead_.Helping() ? std::min<std::size_t>(4 * std::size_t{helpers}, held_ / 2) : 0)
    {
        Listing root_;
        root_.path = root;
        root_.system = std::move(rootSystem);
        ListNow(*system_, root_);
        Enter(std::move(root_));
    }

    ~Walker() override
    {
        while (!levels_.empty())
            Leave();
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
                Leave();
                continue;
            }
            if (Step(level, entry))
                return true;
        }
    }

private:
    // One directory on the current path: its entries, read and sorted when
    // it was entered, the one to visit next, and the listings of its
    // subdirectories asked for ahead (by their places among the entries).
    struct Level {
        std::string path;
        std::string system;  // the system's name for it, when not path
        std::vector<DirectoryEntry> entries;
        std::size_t next = 0;
        OpenedDirectory opened;
        std::size_t scanned = 0;  // entries looked at for listing ahead
        std::deque<std::pair<std::size_t, std::shared_ptr<WalkAhead::Job>>> ahead;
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

    // Visits the next entry of level: true with entry set when it is a file
    // or a report; false when it was entered or passed over.
    bool Step(Level& level, WalkEntry& entry)
    {
        const std::size_t at = level.next++;
        const DirectoryEntry& found = level.entries[at];
        std::string name = Join(level.path, found.name);
        std::string sysName = level.system.empty() ? std::string() : system_->SystemJoin(level.system, found.name);
        const std::string& named = sysName.empty() ? name : sysName;
        const std::size_t base = named.size() - found.name.size();
        // Left out by --exclude: never classified, so never stat'ed or reported.
        if (Excluded(name, found.name, false)) {
            DropAheadThrough(level, at);
            return false;
        }
        EntryKind kind = EntryKind::Skip;
        std::string reason;
        if (!system_->Classify(named, base, level.opened.held.get(), found, follow_, kind, reason)) {
            entry = {std::move(name), std::move(reason), {}, nullptr, 0};
            return true;
        }
        if (kind == EntryKind::File) {
            entry = {std::move(name), {}, std::move(sysName), level.opened.held, base};
            return true;
        }
        // A listing asked for ahead of an entry passed over is not wanted.
        while (!level.ahead.empty() && level.ahead.front().first < at)
            DropFront(level);
        if (kind != EntryKind::Directory || Excluded(name, found.name, true)) {
            if (!level.ahead.empty() && level.ahead.front().first == at)
                DropFront(level);
            return false;
        }
        Listing listing;
        if (!level.ahead.empty() && level.ahead.front().first == at) {
            const std::shared_ptr<WalkAhead::Job> job = std::move(level.ahead.front().second);
            level.ahead.pop_front();
            --outstanding_;
            listing = ahead_.Take(*job);
        } else {
            listing.path = std::move(name);
            listing.system = std::move(sysName);
            listing.parent = level.opened.held;
            listing.base = base;
            ListNow(*system_, listing);
        }
        Enter(std::move(listing));  // a report it gives waits in pending_; level may have moved
        LookAhead();
        return false;
    }

    // Whether exclude_ leaves out the entry named base whose whole name is name.
    bool Excluded(const std::string& name, const std::string& base, bool directory) const
    {
        return exclude_ != nullptr && exclude_->Excludes(std::string_view(name).substr(below_), base, directory);
    }

    // Drops the listings asked for ahead of the entries up to at.
    void DropAheadThrough(Level& level, std::size_t at)
    {
        while (!level.ahead.empty() && level.ahead.front().first <= at)
            DropFront(level);
    }

    void DropFront(Level& level)
    {
        ahead_.Drop(*level.ahead.front().second);
        level.ahead.pop_front();
        --outstanding_;
    }

    void Leave()
    {
        while (!levels_.back().ahead.empty())
            DropFront(levels_.back());
        levels_.pop_back();
    }

    // Directories held open now: those on the current path and those whose
    // files are still out with the names given.
    std::size_t Held()
    {
        std::erase_if(given_, [](const std::weak_ptr<Directory>& d) { return d.expired(); });
        return given_.size();
    }

    void Enter(Listing listing)
    {
        if (!listing.opened) {
            pending_ = {listing.path, std::move(listing.reason), {}, nullptr, 0};
            return;
        }
        for (const Level& up : levels_)
            if (up.opened.id == listing.dir.id) {
                pending_ = {listing.path, "file system loop detected (the same directory as '" + up.path + "')",
                            {}, nullptr, 0};
                return;
            }
        if (!listing.reason.empty())
            pending_ = {listing.path, std::move(listing.reason), {}, nullptr, 0};  // broke off: what was read is walked
        if (!listing.listed)
            return;
        Level level;
        level.path = std::move(listing.path);
        level.system = std::move(listing.system);
        level.entries = std::move(listing.entries);
        level.opened = std::move(listing.dir);
        if (level.opened.held != nullptr) {
            if (Held() + outstanding_ < held_)
                given_.push_back(level.opened.held);
            else
                level.opened.held.reset();  // over the limit: its entries are opened by their whole names
        }
        levels_.push_back(std::move(level));
        LookAhead();
    }

    // Asks for the listings of the directories the walk enters next, in the
    // order it enters them as far as it is known: the current directory's
    // subdirectories first, then those of the directories above.
    void LookAhead()
    {
        for (auto level = levels_.rbegin(); level != levels_.rend() && outstanding_ < aheadMost_; ++level) {
            level->scanned = std::max(level->scanned, level->next);
            while (level->scanned < level->entries.size() && outstanding_ < aheadMost_) {
                const std::size_t at = level->scanned++;
                const DirectoryEntry& e = level->entries[at];
                if (!system_->ListedAsDirectory(e))
                    continue;
                Listing listing;
                listing.path = Join(level->path, e.name);
                if (Excluded(listing.path, e.name, true))
                    continue;  // never entered: not listed either
                if (!level->system.empty())
                    listing.system = system_->SystemJoin(level->system, e.name);
                listing.base = (listing.system.empty() ? listing.path : listing.system).size() - e.name.size();
                listing.parent = level->opened.held;
                level->ahead.emplace_back(at, ahead_.Submit(std::move(listing)));
                ++outstanding_;
            }
        }
    }

    const std::shared_ptr<const WalkSystem> system_;
    const bool follow_;
    const Exclusions* exclude_;  // null when nothing is left out
    const std::size_t below_;    // where a name's path below the root starts
    const std::size_t held_;
    WalkAhead ahead_;
    const std::size_t aheadMost_;   // listings asked for ahead at once
    std::size_t outstanding_ = 0;   // listings asked for and not yet taken or dropped
    std::vector<Level> levels_;
    std::vector<std::weak_ptr<Directory>> given_;  // every directory held open that may still be alive
    WalkEntry pending_;                            // a report waiting to be given
};

}  // namespace

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held,
                                        unsigned helpers, std::shared_ptr<const WalkSystem> system,
                                        const Exclusions* exclude)
{
    if (root == "-")
        return nullptr;
    std::string rootSystem = system->SystemRoot(root);
    if (!system->IsDirectory(rootSystem.empty() ? root : rootSystem))
        return nullptr;
    return std::make_unique<Walker>(root, std::move(rootSystem), followLinks, held, helpers, std::move(system),
                                    exclude);
}

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held, unsigned helpers,
                                        const Exclusions* exclude)
{
    return WalkDirectory(root, followLinks, held, helpers, NativeWalkSystem(), exclude);
}

std::size_t WalkHeldDirectories(std::uint64_t room) noexcept
{
    // Enough for the directories on a usual path, those listed ahead and
    // those of the names in flight; a sixteenth of the room under a low limit.
    // With a single descriptor to spare none is held: that one is the file's.
    constexpr std::uint64_t kMost = 64;
    if (room == 1)
        return 0;
    return static_cast<std::size_t>(room == 0 ? kMost : std::clamp<std::uint64_t>(room / 16, 1, kMost));
}

}  // namespace mdsum::sys
