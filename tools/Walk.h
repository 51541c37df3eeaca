// Walking a directory tree for mdsum -r: its files one at a time, in a
// fixed order, with what could not be walked reported in its place. One
// walk for every system (tools/Walk.cpp), over what each system gives it
// (tools/WalkSystem.h, in tools/posix/Walk.cpp and tools/win32/Walk.cpp).
#pragma once

#include <memory>
#include <string>

namespace mdsum::sys {

// One step of a walk: a file to digest, or a name that could not be walked
// and why (reason set). name is what is printed; path, when set, is what the
// system opens it by (on Windows its full path, which reaches a file named
// like a device, nul or com1.txt, and has no length limit).
struct WalkEntry {
    std::string name;
    std::string reason;
    std::string path;
};

// The files under one directory, depth first, each directory's entries in
// the byte order of their names, each name joined from the root as given
// ("root/sub/f"). Regular files and links to them are given; other kinds
// (FIFOs, devices, sockets) are passed over, since reading them may wait
// without end. Links to directories are entered only when links are
// followed. A directory that cannot be read, a link that leads nowhere and
// a directory met again inside itself (a loop through a bind mount or a
// followed link) are reported, and the walk goes on. Memory: the entries of
// the directories on the current path, never the whole tree.
class TreeWalk {
public:
    virtual ~TreeWalk() = default;
    // The next step; false once the walk is over.
    virtual bool Next(WalkEntry& entry) = 0;
};

// A walk of root when root names a directory (a link to one is followed);
// null when it does not, so that the name is digested as it is.
std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks);

}  // namespace mdsum::sys
