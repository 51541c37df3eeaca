// Reading one line of a digest list, in either of the forms mdsum and
// md5sum write: "DIGEST  NAME" (or "DIGEST *NAME", or BSD's "DIGEST NAME")
// and "ALG (NAME) = DIGEST", a leading backslash marking an escaped name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mdsum {

// A line that names a file and its digest.
struct ListedDigest {
    std::string digest;  // as written, of the algorithm's length
    std::string name;    // unescaped
};

class CheckLineParser {
public:
    enum class Line { Blank, Listed, Malformed };

    // algorithm: the name tagged lines show; digestLength: its hex length.
    CheckLineParser(std::string_view algorithm, std::size_t digestLength)
        : algorithm_(algorithm), digestLength_(digestLength)
    {
    }

    // Reads one line of a list, with or without its newline and a carriage
    // return before it: Blank for an empty line or a '#' comment, Listed
    // (with the digest and name) for a well-formed line, else Malformed.
    Line Read(std::string_view line, ListedDigest& listed);

    // Reads a line without its terminator and without taking off a carriage
    // return; false for a line that is not well formed.
    bool Parse(std::string_view line, ListedDigest& listed);

private:
    std::string_view algorithm_;
    std::size_t digestLength_;
    // md5sum's rule across lines: once a "DIGEST NAME" line with one blank
    // is taken, two-blank lines are read the same way, and the other way
    // round. -1 while undecided.
    int bsdReversed_ = -1;
};

// Whether two digest texts are the same, in either case of their letters.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace mdsum
