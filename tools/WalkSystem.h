// What the tree walk (tools/Walk.cpp) asks of the system, one
// implementation per system (tools/posix/Walk.cpp, tools/win32/Walk.cpp):
// opening and listing a directory and telling what an entry leads to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/Walk.h"

namespace mdsum::sys {

// What a directory is known by, so that a loop is found: device and inode
// on POSIX, volume serial and file index on Windows.
struct DirectoryId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const DirectoryId&) const = default;
};

// One entry of a listing: its name and what the listing said of it, for the
// system's own use (POSIX: the type, d_type; Windows: the attributes).
struct DirectoryEntry {
    std::string name;
    std::uint32_t attributes = 0;
};

enum class EntryKind { File, Directory, Skip };

// A directory as the walk has it while it lists it: its id and, where the
// system opens names relative to a directory, the directory held open.
struct OpenedDirectory {
    DirectoryId id;
    std::shared_ptr<Directory> held;
};

// The functions below take the system's names (SystemRoot, SystemJoin),
// which are the printed names where SystemRoot gives none.
class WalkSystem {
public:
    virtual ~WalkSystem() = default;

    // The name by which the system reaches root and everything under it,
    // when that is not root itself: on Windows root's full path under the
    // \\?\ prefix (GetFullPathNameW once), through which an entry is always
    // the file found, never a device named alike, at any length. Empty on
    // POSIX: the walk opens the names it prints.
    virtual std::string SystemRoot(const std::string& root) const = 0;
    // base joined to dir, a name of the system's as SystemRoot gives.
    virtual std::string SystemJoin(const std::string& dir, const std::string& base) const = 0;

    // Whether root names a directory, a link to one followed.
    virtual bool IsDirectory(const std::string& root) const = 0;

    // Opens the directory path, a link to one followed: the entry at
    // path.substr(base) of parent when parent is set, else path as given.
    // False with reason when it cannot be opened.
    virtual bool Open(const std::string& path, const Directory* parent, std::size_t base, OpenedDirectory& opened,
                      std::string& reason) const = 0;

    // Appends the directory's entries, "." and ".." left out, in no
    // particular order. False with reason when it cannot be read at all;
    // true with reason set when the listing broke off (what was read is kept).
    virtual bool List(const std::string& path, const OpenedDirectory& opened, std::vector<DirectoryEntry>& entries,
                      std::string& reason) const = 0;

    // What the walk does with the entry at name.substr(base) of the
    // directory dir (null: not held; name is its whole name): digest it (a
    // regular file or a link to one), enter it (a directory, or a link to
    // one when links are followed), or pass it over (anything else). False
    // with reason when it leads nowhere.
    virtual bool Classify(const std::string& name, std::size_t base, const Directory* dir, const DirectoryEntry& entry,
                          bool followLinks, EntryKind& kind, std::string& reason) const = 0;

    // Whether the listing says the entry is a directory (not a link to
    // one), so that it can be listed before the walk reaches it.
    virtual bool ListedAsDirectory(const DirectoryEntry& entry) const noexcept = 0;

    // Whether a printed name ending so needs no separator before an entry's name.
    virtual bool EndsWithSeparator(const std::string& path) const noexcept = 0;
};

// This system's walk system.
std::shared_ptr<const WalkSystem> NativeWalkSystem();

}  // namespace mdsum::sys
