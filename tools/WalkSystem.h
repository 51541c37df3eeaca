// What the tree walk (tools/Walk.cpp) asks of the system, one
// implementation per system (tools/posix/Walk.cpp, tools/win32/Walk.cpp):
// listing a directory and telling what an entry leads to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdsum::sys {

// What a directory is known by, so that a loop is found: device and inode
// on POSIX, volume serial and file index on Windows.
struct DirectoryId {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const DirectoryId&) const = default;
};

// One entry of a listing: its name and what the listing said of it, for the
// system's own use (Windows: the entry's attributes).
struct DirectoryEntry {
    std::string name;
    std::uint32_t attributes = 0;
};

// The name by which the system reaches root and everything under it, when
// that is not root itself: on Windows root's full path under \\?\ (GetFullPathNameW
// once), through which an entry is always the file found, never a device
// named alike, at any length. Empty on POSIX: the walk opens the names it
// prints. The functions below take these names.
std::string SystemRoot(const std::string& root);

// base joined to dir, a name of the system's as SystemRoot gives.
std::string SystemJoin(const std::string& dir, const std::string& base);

// Appends path's entries, "." and ".." left out, in no particular order.
// False with reason when the directory cannot be read at all; true with
// reason set when the listing broke off (what was read is kept).
bool ListDirectory(const std::string& path, std::vector<DirectoryEntry>& entries, std::string& reason);

enum class EntryKind { File, Directory, Skip };

// What the walk does with the entry named name: digest it (a regular file or
// a link to one), enter it (a directory, or a link to one when links are
// followed; id set), or pass it over (anything else). False with reason when
// it leads nowhere.
bool ClassifyEntry(const std::string& name, const DirectoryEntry& entry, bool followLinks, EntryKind& kind,
                   DirectoryId& id, std::string& reason);

// Whether root names a directory, a link to one followed, with its id.
bool RootDirectory(const std::string& root, DirectoryId& id);

// Whether a printed name ending so needs no separator before an entry's name.
bool EndsWithSeparator(const std::string& path) noexcept;

}  // namespace mdsum::sys
