// What every host test of the plug-in checks, on POSIX and under wine: the
// MaxLen values that matter to the bounded copies, and the paths for which
// GetHash must fail. Each host adds the failures only its platform has.
#pragma once

#include <cstdint>

namespace plugincases {

// Either side of the name's 3 characters and of the digest text's 32, and
// values whose top bit is set (negative to a host that passes a signed int).
inline constexpr std::uint32_t kMaxLens[] = {0, 1, 2, 3, 31, 32, 33, 0x80000000u, 0xFFFFFFFFu};

// Paths for which GetHash returns 0 and leaves every byte of the buffer as it was.
enum class Path { Missing, Directory, EmptyFile, Empty, Null };

struct Failure {
    const char* what;
    Path path;
};

inline constexpr Failure kFailures[] = {
    {"missing file", Path::Missing},
    {"directory", Path::Directory},
    {"empty file: no digest", Path::EmptyFile},
    {"empty path", Path::Empty},
    {"null path", Path::Null},
};

// The files each host makes for the cases above, in its own scratch space.
struct Files {
    const char* missing;
    const char* directory;
    const char* emptyFile;
};

constexpr const char* PathFor(Path path, const Files& files)
{
    switch (path) {
    case Path::Missing: return files.missing;
    case Path::Directory: return files.directory;
    case Path::EmptyFile: return files.emptyFile;
    case Path::Empty: return "";
    case Path::Null: return nullptr;
    }
    return nullptr;
}

}  // namespace plugincases
