// Shell patterns, as --exclude takes them: one matcher for every system,
// since the Windows C library has no fnmatch.
#pragma once

#include <string_view>

namespace mdsum {

struct PatternRules {
    bool foldCase = false;          // ASCII letters match either case
    bool backslashEscapes = true;   // '\' takes the next character as it stands
};

// The rules of this system: on POSIX case counts and '\' escapes; on Windows,
// whose names are case-blind and whose separator '\' is, ASCII letters match
// either case and '\' is a separator like '/'.
PatternRules SystemPatternRules();

// Whether all of text matches pattern. '*' matches any run of characters
// but '/', '?' any one character but '/', '[set]' one character of the set
// ('!' or '^' first negates it, 'a-z' is a range, a ']' first is a member;
// never '/'); anything else matches itself. Characters are UTF-8 code
// points; a byte that is not valid UTF-8 is a character of its own. A '['
// without its ']' matches itself.
bool MatchPattern(std::string_view pattern, std::string_view text, const PatternRules& rules);

}  // namespace mdsum
