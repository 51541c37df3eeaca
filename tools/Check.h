// mdsum --check: re-digests the files that digest lists name and reports,
// line by line and in md5sum's words, whether they still match.
#pragma once

#include <string>
#include <string_view>

#include "tools/Console.h"
#include "tools/Digester.h"
#include "tools/Options.h"

namespace mdsum {

// Reads one list line (without its newline) in either output form. On
// success sets digest (as written) and name (unescaped). bsdReversed carries
// md5sum's rule across lines: once a "DIGEST NAME" line with one space is
// taken, two-space lines are read the same way, and the other way round.
// It starts at -1 (undecided).
bool ParseCheckLine(std::string_view line, std::string_view algorithm, std::size_t digestLength, int& bsdReversed,
                    std::string& digest, std::string& name);

// Checks every list in options.files ("-" is standard input), each line as
// soon as it has arrived; returns the exit status. stdinClosed: standard
// input was closed when mdsum started, so a list read from it fails.
int RunCheck(const Options& options, const Digester& digester, Console& console, bool stdinClosed);

}  // namespace mdsum
