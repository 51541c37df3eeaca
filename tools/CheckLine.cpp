#include "tools/CheckLine.h"

#include "service/Algorithms.h"
#include "tools/Names.h"

namespace mdsum {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsHex(std::string_view text)
{
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

char At(std::string_view s, std::size_t i)
{
    return i < s.size() ? s[i] : '\0';
}

// A name read from a list, as a path names a file: up to its first NUL.
// Without this the name shown (and compared with "-") would differ from
// the file that is opened. An escaped name cannot hold a NUL at all.
bool TakeName(std::string_view raw, bool escaped, std::string& name)
{
    if (escaped)
        return UnescapeName(raw, name);
    name.assign(raw.substr(0, raw.find('\0')));
    return true;
}

// "NAME) = DIGEST", after "ALG (".
bool ParseTagged(std::string_view s, std::size_t digestLength, bool escaped, ListedDigest& listed)
{
    const std::size_t close = s.rfind(')');
    if (close == std::string_view::npos)
        return false;
    std::size_t i = close + 1;
    while (IsBlank(At(s, i)))
        ++i;
    if (At(s, i) != '=')
        return false;
    ++i;
    while (IsBlank(At(s, i)))
        ++i;
    // The digest ends the line; as in md5sum, a NUL also ends it.
    const std::string_view hex = s.substr(i, digestLength);
    if (hex.size() != digestLength || !IsHex(hex) || At(s, i + digestLength) != '\0')
        return false;
    if (!TakeName(s.substr(0, close), escaped, listed.name))
        return false;
    listed.digest.assign(hex);
    return true;
}

}  // namespace

bool SameDigest(std::string_view a, std::string_view b)
{
    return CryptoAPI::EqualIgnoringAsciiCase(a, b);
}

CheckLineParser::Line CheckLineParser::Read(std::string_view line, ListedDigest& listed)
{
    if (line.starts_with('#'))
        return Line::Blank;
    if (line.ends_with('\n'))
        line.remove_suffix(1);
    if (line.ends_with('\r'))
        line.remove_suffix(1);
    if (line.empty())
        return Line::Blank;
    return Parse(line, listed) ? Line::Listed : Line::Malformed;
}

bool CheckLineParser::Parse(std::string_view s, ListedDigest& listed)
{
    std::size_t i = 0;
    while (IsBlank(At(s, i)))
        ++i;
    bool escaped = false;
    if (At(s, i) == '\\') {
        ++i;
        escaped = true;
    }
    // A tag is read only when it names one of the algorithms; any other
    // word cannot start an untagged line either, whose digest is hex.
    for (std::size_t a = 0; a < algorithms_.size(); ++a) {
        const ListAlgorithm& tag = algorithms_[a];
        if (!s.substr(i).starts_with(tag.name))
            continue;
        std::size_t j = i + tag.name.size();
        if (At(s, j) == ' ')
            ++j;
        if (At(s, j) != '(')
            continue;  // "MD5" may begin a longer tag of another algorithm
        listed.algorithm = a;
        listed.tagged = true;
        return ParseTagged(s.substr(j + 1), tag.hexLength, escaped, listed);
    }

    const std::size_t digestLength = algorithms_[untagged_].hexLength;
    listed.algorithm = untagged_;
    listed.tagged = false;
    listed.binary = false;
    if (s.size() - i < digestLength + 2 + (At(s, i) == '\\' ? 1 : 0))
        return false;
    const std::string_view hex = s.substr(i, digestLength);
    i += digestLength;
    if (!IsHex(hex) || !IsBlank(At(s, i)))
        return false;
    ++i;
    // As in md5sum, the form is decided even when the name then fails.
    if (s.size() - i == 1 || (At(s, i) != ' ' && At(s, i) != '*')) {
        // "DIGEST NAME" with a single blank, as BSD's md5 -r writes it. The
        // forms are not mixed, so a name cannot start with a smuggled blank.
        if (bsdReversed_ == 0)
            return false;
        bsdReversed_ = 1;
    } else if (bsdReversed_ != 1) {
        bsdReversed_ = 0;
        listed.binary = At(s, i) == '*';
        ++i;  // the ' ' or '*' of the mode
    }
    if (!TakeName(s.substr(i), escaped, listed.name))
        return false;
    listed.digest.assign(hex);
    return true;
}

}  // namespace mdsum
