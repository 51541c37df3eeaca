// --exclude's patterns, as a walk asks them about each entry it meets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/Pattern.h"

namespace mdsum {

class Exclusions {
public:
    // A pattern without '/' is matched against an entry's name; one with a
    // '/' against its path below the walk's root (a '/' in front is taken
    // off); one ending in '/' only against directories. On Windows '\' is
    // read as '/' in patterns and paths.
    Exclusions(const std::vector<std::string>& patterns, const PatternRules& rules);

    bool Empty() const { return patterns_.empty(); }

    // Whether the entry named base, at path below the root ("sub/base"),
    // is left out; directory: whether it is one (patterns that end in '/'
    // are asked only then).
    bool Excludes(std::string_view below, std::string_view base, bool directory) const;

private:
    struct Pattern {
        std::string text;
        bool path = false;           // matched against the path below the root
        bool directoryOnly = false;  // ended in '/'
    };
    std::vector<Pattern> patterns_;
    PatternRules rules_;
};

}  // namespace mdsum
