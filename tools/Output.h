// What mdsum writes to disk besides its standard streams: the file that -o
// sends the results to, and a list that -u replaces. One implementation
// per system (tools/posix/Output.cpp, tools/win32/Output.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tools/DigestSource.h"

namespace mdsum::sys {

// The identity of the regular file at path, found without reading it (a
// stream is not opened); false when there is none or it is no regular file.
bool IdentifyFile(const std::string& path, FileIdentity& identity);

// Sends standard output to path, created or emptied, for the rest of the
// run, and tells the file's identity (not known where the system gives
// none); false with the reason when it cannot be opened.
bool OutputToFile(const std::string& path, FileIdentity& identity, std::string& reason);

// The bytes that are to take a file's place: written into a new file beside
// it and put in its place at once by Commit, so that the file holds either
// all its old bytes or all the new ones. The new file is removed unless it
// was committed.
class Replacement {
public:
    virtual ~Replacement() = default;
    // Appends bytes; false with the reason when they cannot be written.
    virtual bool Write(std::string_view bytes, std::string& reason) = 0;
    // Flushes the new file to disk, gives it the old one's mode (and owner,
    // where mdsum may set it) and renames it over the old one; false with
    // the reason, the old file untouched, when any step fails.
    virtual bool Commit(std::string& reason) = 0;
    // The file that is replaced (after links) and the new one, as the walk
    // would name them.
    virtual const std::string& Target() const = 0;
    virtual const std::string& NewFile() const = 0;
};

// A replacement for path, which need not exist yet. A symbolic link is
// followed, so that its target is replaced and the link stays. Null with
// the reason when the new file cannot be made.
std::unique_ptr<Replacement> StartReplacing(const std::string& path, std::string& reason);

}  // namespace mdsum::sys
