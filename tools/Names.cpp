#include "tools/Names.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace mdsum {

bool NeedsLineEscape(std::string_view name)
{
    // This runs once for every line printed: eight bytes at a time, each
    // word tested for a byte equal to one of the three (y has a zero byte
    // exactly where x has v; the test of a word for a zero byte is exact),
    // then the bytes past the last whole word one by one.
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighs = 0x8080808080808080u;
    const auto has = [](std::uint64_t x, unsigned char v) {
        const std::uint64_t y = x ^ (kOnes * v);
        return (y - kOnes) & ~y & kHighs;
    };
    std::size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        std::uint64_t x;
        std::memcpy(&x, name.data() + i, 8);
        if ((has(x, '\\') | has(x, '\n') | has(x, '\r')) != 0)
            return true;
    }
    return std::any_of(name.begin() + static_cast<std::ptrdiff_t>(i), name.end(),
                       [](char c) { return c == '\\' || c == '\n' || c == '\r'; });
}

bool NeedsReportEscape(std::string_view name)
{
    return name.find('\n') != std::string_view::npos;
}

std::string EscapeName(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

bool UnescapeName(std::string_view escaped, std::string& name)
{
    std::string out;
    out.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\0')
            return false;  // an escaped name cannot carry a NUL
        if (escaped[i] != '\\') {
            out += escaped[i];
            continue;
        }
        if (++i == escaped.size())
            return false;
        switch (escaped[i]) {
        case '\\': out += '\\'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        default: return false;
        }
    }
    name = std::move(out);
    return true;
}

namespace {

// Whether c needs no quoting in a name of the given shape. '=' and '^' are
// special to some shells anywhere, '#' and '~' at the start of a word, and
// '{' and '}' as a word of their own.
bool IsPlain(unsigned char c, bool first, bool alone)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '%': case '+': case ',': case '-': case '.': case '/': case '@': case ']': case '_':
        return true;
    case '#': case '~':
        return !first;
    case '{': case '}':
        return !alone;
    default:
        return false;
    }
}

// Characters that mean the same inside a shell's double quotes.
bool SafeInDoubleQuotes(unsigned char c)
{
    return c != '$' && c != '`' && c != '\\' && c != '"' && c != '!';
}

std::string AnsiC(unsigned char c)
{
    switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    case '\v': return "\\v";
    default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(c));
        return octal;
    }
    }
}

#ifdef _WIN32
// On Windows mdsum's names are UTF-8 whatever the C runtime's locale (the
// ANSI code page) says: it reads the command line as UTF-16 and converts it.
// The length of the printable UTF-8 character that text starts with; 0 when
// it starts with none.
std::size_t PrintableUtf8(std::string_view text)
{
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || text.size() < length)
        return 0;
    char32_t point = lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        if ((next & 0xC0) != 0x80)
            return 0;
        point = point << 6 | (next & 0x3Fu);
    }
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kLeast[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF) || point < 0xA0)
        return 0;
    return point > 0xFFFF || std::iswprint(static_cast<wint_t>(point)) != 0 ? length : 0;
}
#endif

// One character of a name: an ASCII byte, a printable multibyte character
// of the current locale, or a byte that is neither.
struct Unit {
    std::string_view bytes;
    bool printable;  // shown as it stands (inside quotes, if any are needed)
};

std::vector<Unit> Units(std::string_view name)
{
    std::vector<Unit> units;
    [[maybe_unused]] std::mbstate_t state{};  // unused where names are UTF-8 by definition
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        std::size_t length = 1;
        bool printable = c >= 0x20 && c < 0x7F;
#ifdef _WIN32
        if (c >= 0x80) {
            if (const std::size_t n = PrintableUtf8(name.substr(i)); n != 0) {
                length = n;
                printable = true;
            }
        }
#else
        if (c >= 0x80 && MB_CUR_MAX > 1) {
            wchar_t wide = 0;
            const std::size_t n = std::mbrtowc(&wide, name.data() + i, name.size() - i, &state);
            if (n != 0 && n <= name.size() - i && std::iswprint(static_cast<wint_t>(wide)) != 0) {
                length = n;
                printable = true;
            } else {
                state = std::mbstate_t{};
            }
        }
#endif
        units.push_back({name.substr(i, length), printable});
        i += length;
    }
    return units;
}

}  // namespace

std::string QuoteName(std::string_view name)
{
    if (name.empty())
        return "''";
    const std::vector<Unit> units = Units(name);
    bool plain = true, ansi = false, singleQuote = false, doubleOk = true;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto c = static_cast<unsigned char>(units[i].bytes[0]);
        const bool multibyte = units[i].bytes.size() > 1;
        plain = plain && (multibyte || IsPlain(c, i == 0, units.size() == 1));
        ansi = ansi || !units[i].printable;
        singleQuote = singleQuote || c == '\'';
        doubleOk = doubleOk && (multibyte || SafeInDoubleQuotes(c));
    }
    if (plain)
        return std::string(name);
    if (singleQuote && !ansi && doubleOk)
        return std::string(1, '"').append(name).append(1, '"');

    // Runs of unprintable bytes go into one $'...'; the closing quote at the
    // end closes whichever kind of quote is open. As md5sum has it, a name
    // with an apostrophe before its first unprintable character (and not at
    // its start) opens with an empty '' first.
    std::string out = "'";
    for (std::size_t i = 1; ansi && i < units.size() && units[i - 1].printable; ++i) {
        if (units[i].bytes[0] == '\'' && units[0].bytes[0] != '\'') {
            out = "'''";
            break;
        }
    }
    bool inAnsiC = false;
    for (const Unit& unit : units) {
        const auto c = static_cast<unsigned char>(unit.bytes[0]);
        if (c == '\'') {
            out += "'\\''";
            inAnsiC = false;
        } else if (!unit.printable) {
            if (!inAnsiC)
                out += "'$'";
            inAnsiC = true;
            out += AnsiC(c);
        } else {
            if (inAnsiC)
                out += "''";
            inAnsiC = false;
            out += unit.bytes;
        }
    }
    out += '\'';
    return out;
}

void FormatLineInto(std::string& line, std::string_view algorithm, std::string_view digest, std::string_view name,
                    bool tag, bool binary, bool zero)
{
    // The name copied only when it is escaped: this runs once for every
    // line printed.
    const bool escape = !zero && NeedsLineEscape(name);
    const std::string escaped = escape ? EscapeName(name) : std::string();
    const std::string_view shown = escape ? std::string_view(escaped) : name;
    // Sized once, then each piece copied to its place.
    line.resize((escape ? 1 : 0) + (tag ? algorithm.size() + 6 : 2) + digest.size() + shown.size() + 1);
    char* out = line.data();
    const auto put = [&out](std::string_view piece) {
        std::memcpy(out, piece.data(), piece.size());
        out += piece.size();
    };
    if (escape)
        put("\\");
    if (tag) {
        put(algorithm);
        put(" (");
        put(shown);
        put(") = ");
        put(digest);
    } else {
        put(digest);
        put(binary ? " *" : "  ");
        put(shown);
    }
    *out = zero ? '\0' : '\n';
}

std::string FormatLine(std::string_view algorithm, std::string_view digest, std::string_view name, bool tag,
                       bool binary, bool zero)
{
    std::string line;
    FormatLineInto(line, algorithm, digest, name, tag, binary, zero);
    return line;
}

}  // namespace mdsum
