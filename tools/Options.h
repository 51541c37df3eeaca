// mdsum's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mdsum {

struct Options {
    std::string program = "mdsum";  // as invoked: messages and --help name it
    std::int32_t algorithm = 0;     // a CryptoAPI id: the first of algorithms
    std::vector<std::int32_t> algorithms;  // each once, in the order -a gave them
    bool algorithmGiven = false;    // -a was on the command line
    bool algorithmByDefault = true;  // neither -a nor the program's name chose it
    std::string pluginPath;       // set by --plugin
    bool usePlugin = false;
    bool check = false;
    bool tag = false;
    bool binary = false;          // '*' before names in digest lines
    bool zero = false;
    bool quiet = false;
    bool status = false;
    bool warn = false;
    bool strict = false;
    bool ignoreMissing = false;
    // -c: lines tagged with another algorithm than -a's are improperly
    // formatted, as md5sum has them (set when invoked as md5sum).
    bool ownTagOnly = false;
    bool recursive = false;       // -r: directories named are walked
    bool followLinks = false;     // -L: links to directories met in a walk are entered
    unsigned jobs = 1;            // 0 on the command line is resolved to the core count
    std::string outputFile;       // -o: results go to this file, not stdout
    std::vector<std::string> audits;    // --audit: trees whose unlisted files a check reports
    std::vector<std::string> excludes;  // --exclude: patterns of entries a walk leaves out
    std::string updateList;       // -u: the list new files are added to
    bool update = false;
    bool jobsByWork = false;      // -j 0: the jobs' spread chosen by the files' sizes
    bool sequential = false;      // --sequential: one file at a time, start to end (one job, one lane)
    std::size_t heldDirectories = 1;  // with -r: the walk's directories held open at once, set by the run
    std::vector<std::string> files;
    std::string files0From;       // --files0-from: the names are read from this list ("-": standard input)
    bool files0Given = false;
    std::string exitText;         // --help or --version: print this and exit
};

// The name mdsum was invoked by: the last component of argv[0], "mdsum"
// when there is none.
std::string ProgramName(const char* argv0);

// The algorithm a list's name says, as a CryptoAPI id: "*.md5" (any case)
// or "MD5SUMS" (any case) for MD5, and so on; 0 when the name says none.
std::int32_t AlgorithmOfListName(std::string_view path);

// Parses argv into options. Returns -1 to go on (with exitText set after
// --help or --version), or the exit status to end with at once: 1 after a
// usage error, already reported on stderr as md5sum reports it.
int ParseOptions(int argc, char** argv, Options& options);

}  // namespace mdsum
