/*
 * Turns exclusion patterns into a normalized form once, at construction, so that each query only
 * walks the stored list and stops at the first match.
 */
#include "tools/Exclusions.h"

#include <algorithm>

namespace mdsum {
namespace {

// On Windows a path's separator may be either slash; patterns and paths
// are compared with '/'.
std::string Separators(std::string_view text, const PatternRules& rules)
{
    std::string out(text);
    if (!rules.backslashEscapes)
        std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

}  // namespace

Exclusions::Exclusions(const std::vector<std::string>& patterns, const PatternRules& rules) : rules_(rules)
{
    for (const std::string& given : patterns) {
        Pattern pattern;
        pattern.text = Separators(given, rules);
        // Trailing slashes go before the test for '/' below, so "build/" is still matched by name.
        // The size check keeps a lone "/" from becoming empty.
        while (pattern.text.size() > 1 && pattern.text.ends_with('/')) {
            pattern.text.pop_back();
            pattern.directoryOnly = true;
        }
        // Decided before the leading slash is erased: "/build" is stored as "build" yet still
        // compared with the whole path.
        pattern.path = pattern.text.find('/') != std::string::npos;
        if (pattern.path && pattern.text.size() > 1)
            pattern.text.erase(0, pattern.text.find_first_not_of('/'));
        patterns_.push_back(std::move(pattern));
    }
}

bool Exclusions::Excludes(std::string_view below, std::string_view base, bool directory) const
{
    std::string path;
    for (const Pattern& pattern : patterns_) {
        if (pattern.directoryOnly && !directory)
            continue;
        if (!pattern.path) {
            if (MatchPattern(pattern.text, base, rules_))
                return true;
            continue;
        }
        // Converted when the first path pattern needs it, then reused for later ones.
        if (path.empty())
            path = Separators(below, rules_);
        if (MatchPattern(pattern.text, path, rules_))
            return true;
    }
    return false;
}

}  // namespace mdsum
