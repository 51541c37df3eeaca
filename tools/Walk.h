// Walking a directory tree for mdsum -r: its files one at a time, in a
// fixed order, with what could not be walked reported in its place. One
// walk for every system (tools/Walk.cpp), over what each system gives it
// (tools/WalkSystem.h, in tools/posix/Walk.cpp and tools/win32/Walk.cpp).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/FileIO.h"

namespace mdsum {
class Exclusions;
}

namespace mdsum::sys {

// A directory the walk holds open while the files it found there are read,
// so that each is opened relative to it, without the system resolving its
// whole name again (POSIX: a descriptor). Shared by the walk and the names
// it gave; closed with the last of them.
class Directory {
public:
    virtual ~Directory() = default;
    // Opens the entry named base, which the walk found to be a regular file
    // (or a link to one), for reading to its end as Platform::FileOpenAny
    // does. Never waits: a FIFO or device put in its place meanwhile is not
    // opened for reading, and fails with error 0.
    virtual Platform::FileHandle OpenFile(const char* base, Platform::FileInfo* info, int* error) const noexcept = 0;
};

// One step of a walk: a file to digest, or a name that could not be walked
// and why (reason set). name is what is printed; path, when set, is what the
// system opens it by (on Windows its full path, which reaches a file named
// like a device, nul or com1.txt, and has no length limit). A file's dir,
// when set, holds its directory open: name.substr(base) is its entry there.
struct WalkEntry {
    std::string name;
    std::string reason;
    std::string path;
    std::shared_ptr<const Directory> dir;
    std::size_t base = 0;
};

// The files under one directory, depth first, each directory's entries in
// the byte order of their names, each name joined from the root as given
// ("root/sub/f"). Regular files and links to them are given; other kinds
// (FIFOs, devices, sockets) are passed over, since reading them may wait
// without end. Links to directories are entered only when links are
// followed. A directory that cannot be read, a link that leads nowhere and
// a directory met again inside itself (a loop through a bind mount or a
// followed link) are reported, and the walk goes on. Memory: the entries of
// the directories on the current path, never the whole tree. Descriptors:
// at most `held` directories are held open at once, counting those on the
// current path and those whose files were given and are not yet released;
// beyond that a directory is closed once listed and its entries are opened
// by their whole names.
// The parts of steps the caller is done with: their names and their holds
// on their directories.
struct SpentSteps {
    std::vector<std::string> names;
    std::vector<std::shared_ptr<const Directory>> dirs;

    void Clear() noexcept
    {
        names.clear();
        dirs.clear();
    }
    bool Empty() const noexcept { return names.empty() && dirs.empty(); }
};

class TreeWalk {
public:
    virtual ~TreeWalk() = default;
    // The next step; false once the walk is over.
    virtual bool Next(WalkEntry& entry) = 0;
    // Takes back what the caller is done with of the steps the walk gave,
    // and empties spent. A walk on a thread of its own frees it there: the
    // thread that made a name frees it cheaply, and drops a hold on a
    // directory without moving its count's cache line to another processor;
    // another thread pays both, each time.
    virtual void Recycle(SpentSteps& spent) { spent.Clear(); }
};

class WalkSystem;

// A walk of root when root names a directory (a link to one is followed);
// null when it does not, so that the name is digested as it is. helpers:
// threads that list the directories the walk enters next ahead of it,
// several at once (0: none, everything on the calling thread). Entries
// that exclude (when given; it must outlive the walk) leaves out are
// neither given, nor entered, nor listed ahead.
std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held = 1,
                                        unsigned helpers = 0, const Exclusions* exclude = nullptr);
// The same over another system's view of the tree (tests).
std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks, std::size_t held,
                                        unsigned helpers, std::shared_ptr<const WalkSystem> system,
                                        const Exclusions* exclude = nullptr);

// walk run on a thread of its own, `ahead` steps ahead of its caller at
// most, so that the walk goes on while what it gave is read; the steps are
// the same. A shortage of memory on that thread ends the walk there and is
// thrown (std::bad_alloc) by the Next that finds it. Null when no thread
// can be started: the caller walks on with walk.
std::unique_ptr<TreeWalk> WalkInBackground(std::unique_ptr<TreeWalk>& walk, std::size_t ahead);

// The directories a walk may hold open with `room` descriptors to spare
// (0: no limit): a small share of them, at least 1; none when one is all
// there is, since the file being read needs it.
std::size_t WalkHeldDirectories(std::uint64_t room) noexcept;

}  // namespace mdsum::sys
