// How mdsum writes file names: the escaped form of digest lines and the
// quoted form of diagnostics, both as coreutils' md5sum writes them.
#pragma once

#include <string>
#include <string_view>

namespace mdsum {

// A digest line escapes a name that holds a backslash, newline or carriage return.
bool NeedsLineEscape(std::string_view name);

// A check report escapes a name only when it holds a newline.
bool NeedsReportEscape(std::string_view name);

// Backslash, newline and carriage return as \\, \n and \r.
std::string EscapeName(std::string_view name);

// The inverse of EscapeName; false for a backslash followed by anything else
// and for a NUL.
bool UnescapeName(std::string_view escaped, std::string& name);

// A name as diagnostics show it: unchanged when it is plain, else quoted for
// a POSIX shell ('a b', "it's", 'x'$'\n''y'). Characters that the current
// locale prints (UTF-8 letters under a UTF-8 locale) are shown as they stand;
// every other byte outside printable ASCII as an octal escape.
std::string QuoteName(std::string_view name);

// One line of digest output, with its terminator: "DIGEST  NAME", with '*'
// for binary mode, or "ALG (NAME) = DIGEST" for the tagged form. Zero-terminated
// lines are neither escaped nor end in a newline.
std::string FormatLine(std::string_view algorithm, std::string_view digest, std::string_view name, bool tag,
                       bool binary, bool zero);
// The same line, put in place of what line held (its room kept, so that a
// line reused for every file allocates once).
void FormatLineInto(std::string& line, std::string_view algorithm, std::string_view digest, std::string_view name,
                    bool tag, bool binary, bool zero);

}  // namespace mdsum
