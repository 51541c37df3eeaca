// What mdsum needs to know of its own process: the command line, the room
// left under the descriptor limit, and the directory it runs from. One
// implementation per system (tools/posix/Process.cpp,
// tools/win32/Process.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdsum::sys {

// The command line's arguments, argv[0] first: as given on POSIX; on
// Windows read from the UTF-16 command line and given in UTF-8.
std::vector<std::string> Arguments(int argc, char** argv);

// Descriptors that mdsum may still open: the numbers free below the limit
// (one open at or above it takes none of them), less a few kept for lists
// and the plug-in, and at least 1; 0 when there is no limit.
std::uint64_t DescriptorRoom() noexcept;

// The directory that holds the running mdsum, with its trailing separator;
// empty when the system does not say.
std::string ExecutableDir();

}  // namespace mdsum::sys
