// Reading one line of a digest list, in either of the forms mdsum and
// md5sum write: "DIGEST  NAME" (or "DIGEST *NAME", or BSD's "DIGEST NAME")
// and "ALG (NAME) = DIGEST", a leading backslash marking an escaped name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mdsum {

// An algorithm a list's lines may be of: its tag and its digest's hex length.
struct ListAlgorithm {
    std::string_view name;
    std::size_t hexLength = 0;
};

// A line that names a file and its digest.
struct ListedDigest {
    std::string digest;         // as written, of the algorithm's length
    std::string name;           // unescaped
    std::size_t algorithm = 0;  // which of the parser's algorithms the line is of
    bool tagged = false;        // "ALG (NAME) = DIGEST"
    bool binary = false;        // "DIGEST *NAME"
};

class CheckLineParser {
public:
    enum class Line { Blank, Listed, Malformed };

    // algorithm: the name tagged lines show; digestLength: its hex length.
    // Every line is of that one algorithm.
    CheckLineParser(std::string_view algorithm, std::size_t digestLength)
        : algorithms_{{algorithm, digestLength}}
    {
    }

    // A list whose tagged lines may be of any of algorithms, each by its own
    // tag (compared exactly, as md5sum and cksum compare it), and whose
    // untagged lines are of algorithms[untagged]. The names must outlive
    // the parser.
    CheckLineParser(std::span<const ListAlgorithm> algorithms, std::size_t untagged)
        : algorithms_(algorithms.begin(), algorithms.end()), untagged_(untagged)
    {
    }

    // Reads one line of a list, with or without its newline and a carriage
    // return before it: Blank for an empty line or a '#' comment, Listed
    // (with the digest and name) for a well-formed line, else Malformed.
    Line Read(std::string_view line, ListedDigest& listed);

    // Reads a line without its terminator and without taking off a carriage
    // return; false for a line that is not well formed.
    bool Parse(std::string_view line, ListedDigest& listed);

    // Whether the untagged lines read so far are "DIGEST NAME", with one blank.
    bool Reversed() const { return bsdReversed_ == 1; }

private:
    std::vector<ListAlgorithm> algorithms_;
    std::size_t untagged_ = 0;
    // md5sum's rule across lines: once a "DIGEST NAME" line with one blank
    // is taken, two-blank lines are read the same way, and the other way
    // round. -1 while undecided.
    int bsdReversed_ = -1;
};

// Whether two digest texts are the same, in either case of their letters.
bool SameDigest(std::string_view a, std::string_view b);

}  // namespace mdsum
