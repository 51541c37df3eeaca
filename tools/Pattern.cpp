#include "tools/Pattern.h"

#include <cstddef>
#include <cstdint>

namespace mdsum {
namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The character at i and its length in bytes: a UTF-8 code point, or a
// byte that starts none, kept apart from every code point.
std::uint32_t CharAt(std::string_view s, std::size_t i, std::size_t& length)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(s[at]); };
    const unsigned lead = byte(i);
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                                  : lead >= 0xF0 && lead <= 0xF4   ? 4
                                                                   : 0;
    if (n == 0 || s.size() - i < n) {
        length = 1;
        return 0x80000000u | lead;
    }
    std::uint32_t code = n == 1 ? lead : lead & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            length = 1;
            return 0x80000000u | lead;
        }
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    length = n;
    return code;
}

std::uint32_t Lower(std::uint32_t c)
{
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
}

std::uint32_t Upper(std::uint32_t c)
{
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

bool Same(std::uint32_t a, std::uint32_t b, const PatternRules& rules)
{
    return a == b || (rules.foldCase && Lower(a) == Lower(b));
}

// The set that starts at p (just after its '['), against c: whether c is
// in it, with p moved past its ']'. kNone in p when the set has no ']', so
// that the '[' is taken as it stands.
bool MatchSet(std::string_view pat, std::size_t& p, std::uint32_t c, const PatternRules& rules)
{
    std::size_t i = p;
    bool negate = false;
    if (i < pat.size() && (pat[i] == '!' || pat[i] == '^')) {
        negate = true;
        ++i;
    }
    bool found = false;
    bool first = true;
    for (;;) {
        if (i >= pat.size()) {
            p = kNone;
            return false;
        }
        if (pat[i] == ']' && !first)
            break;
        first = false;
        if (rules.backslashEscapes && pat[i] == '\\' && i + 1 < pat.size())
            ++i;
        std::size_t n = 0;
        const std::uint32_t low = CharAt(pat, i, n);
        i += n;
        std::uint32_t high = low;
        if (i + 1 < pat.size() && pat[i] == '-' && pat[i + 1] != ']') {
            ++i;
            if (rules.backslashEscapes && pat[i] == '\\' && i + 1 < pat.size())
                ++i;
            high = CharAt(pat, i, n);
            i += n;
        }
        const auto in = [&](std::uint32_t x) { return x >= low && x <= high; };
        if (in(c) || (rules.foldCase && (in(Lower(c)) || in(Upper(c)))))
            found = true;
    }
    p = i + 1;
    return found != negate;
}

// Matches the one pattern element at p against the character at t; on
// success moves both past them.
bool MatchOne(std::string_view pat, std::size_t& p, std::string_view text, std::size_t& t, const PatternRules& rules)
{
    std::size_t tn = 0;
    const std::uint32_t c = CharAt(text, t, tn);
    if (c == '/')
        return pat[p] == '/' && (++p, t += tn, true);
    if (pat[p] == '?') {
        ++p;
        t += tn;
        return true;
    }
    if (pat[p] == '[') {
        std::size_t after = p + 1;
        const bool in = MatchSet(pat, after, c, rules);
        if (after != kNone) {
            if (!in)
                return false;
            p = after;
            t += tn;
            return true;
        }
        // No ']': the '[' is itself.
    }
    std::size_t at = p;
    if (rules.backslashEscapes && pat[at] == '\\' && at + 1 < pat.size())
        ++at;
    std::size_t pn = 0;
    if (!Same(CharAt(pat, at, pn), c, rules))
        return false;
    p = at + pn;
    t += tn;
    return true;
}

}  // namespace

PatternRules SystemPatternRules()
{
#ifdef _WIN32
    return {true, false};
#else
    return {false, true};
#endif
}

bool MatchPattern(std::string_view pattern, std::string_view text, const PatternRules& rules)
{
    std::size_t p = 0, t = 0;
    std::size_t starP = kNone, starT = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = ++p;
            starT = t;
            continue;
        }
        if (p < pattern.size() && MatchOne(pattern, p, text, t, rules))
            continue;
        // The last '*' takes one more character, never a '/': a '/' in the
        // text must be met by one in the pattern.
        if (starP == kNone || text[starT] == '/')
            return false;
        std::size_t n = 0;
        (void)CharAt(text, starT, n);
        starT += n;
        t = starT;
        p = starP;
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

}  // namespace mdsum
