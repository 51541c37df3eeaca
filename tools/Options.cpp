#include "tools/Options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "tools/System.h"

#ifndef MDSUM_VERSION
#define MDSUM_VERSION "unknown"
#endif

namespace mdsum {
namespace {

constexpr std::int32_t kDefaultAlgorithm = CryptoAPI::HASH_MD2;

// An algorithm's name as -a takes it: "md2".
std::string OptionName(const char* name)
{
    std::string lower = name;
    for (char& c : lower)
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return lower;
}

// The algorithms' names joined for a sentence: "MD2, MD4 or MD5". lower:
// as -a takes them.
std::string NameList(const char* conjunction, bool lower)
{
    const auto algorithms = CryptoAPI::Algorithms();
    std::string list;
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        if (i != 0)
            list += i + 1 == algorithms.size() ? conjunction : ", ";
        list += lower ? OptionName(algorithms[i].Name) : std::string(algorithms[i].Name);
    }
    return list;
}

// The list of -a's names after the default's: "md2 (the default), md4 or md5".
std::string AlgorithmChoices()
{
    const std::string all = NameList(" or ", true);
    const std::string first = OptionName(CryptoAPI::FindAlgorithm(kDefaultAlgorithm)->Name);
    return all.starts_with(first + ", ") ? first + " (the default), " + all.substr(first.size() + 2)
                                         : all + " (default " + first + ")";
}

std::string HelpText()
{
    const std::string tagged = CryptoAPI::FindAlgorithm(kDefaultAlgorithm)->Name;
    return "Usage: mdsum [OPTION]... [FILE]...\n"
           "Print or check " + NameList(" or ", false) + " digests of files.\n"
           "\n"
           "With no FILE, or when FILE is -, read standard input.\n"
           "\n"
           "  -a, --algorithm=NAME  " + AlgorithmChoices() + "\n"
           "      --plugin=PATH     digest through the plug-in at PATH (its Init and\n"
           "                          GetHash), with the algorithm the plug-in names\n"
           "  -b, --binary          mark names with '*' (binary mode)\n"
           "  -c, --check           read digests from the FILEs and check them\n"
           "      --tag             print BSD-style lines: " + tagged + " (FILE) = DIGEST\n"
           "  -t, --text            mark names with ' ' (text mode, the default)\n"
           "  -z, --zero            end each output line with NUL, not newline, and\n"
           "                          do not escape file names\n"
           "  -j, --jobs=N          digest N files at once (default 1; 0: one per core);\n"
           "                          results still appear in the order given\n"
           "\n"
           "The following five options are useful only when checking digests:\n"
           "      --ignore-missing  don't fail or report status for missing files\n"
           "      --quiet           don't print OK for each successfully checked file\n"
           "      --status          don't print anything, the exit status shows success\n"
           "      --strict          exit non-zero for improperly formatted digest lines\n"
           "  -w, --warn            warn about improperly formatted digest lines\n"
           "\n"
           "      --help            display this help and exit\n"
           "      --version         output version information and exit\n"
           "\n"
           "Lines are written and read in the formats of md5sum: 'DIGEST  FILE', or with\n"
           "--tag '" + tagged + " (FILE) = DIGEST'; a name holding a backslash, newline or carriage\n"
           "return is escaped and its line starts with a backslash.\n"
           "\n"
           "Exit status: 0 on success; 1 when a file could not be digested or did not\n"
           "match, for a usage error and when output could not be written; 2 when the\n"
           "plug-in cannot be used.\n";
}

std::string VersionText()
{
    return "mdsum " MDSUM_VERSION "\n" + NameList(" and ", false) +
           " digests through the CryptoAPI service or a digest plug-in.\n";
}

enum LongOnly { kPlugin = 256, kTag, kIgnoreMissing, kQuiet, kStatus, kStrict, kHelpOpt, kVersionOpt };

const option kLongOptions[] = {
    {"algorithm", required_argument, nullptr, 'a'},
    {"plugin", required_argument, nullptr, kPlugin},
    {"binary", no_argument, nullptr, 'b'},
    {"check", no_argument, nullptr, 'c'},
    {"tag", no_argument, nullptr, kTag},
    {"text", no_argument, nullptr, 't'},
    {"zero", no_argument, nullptr, 'z'},
    {"jobs", required_argument, nullptr, 'j'},
    {"ignore-missing", no_argument, nullptr, kIgnoreMissing},
    {"quiet", no_argument, nullptr, kQuiet},
    {"status", no_argument, nullptr, kStatus},
    {"strict", no_argument, nullptr, kStrict},
    {"warn", no_argument, nullptr, 'w'},
    {"help", no_argument, nullptr, kHelpOpt},
    {"version", no_argument, nullptr, kVersionOpt},
    {nullptr, 0, nullptr, 0},
};

// As md5sum: the message (getopt's own, when message is null), a hint, status 1.
int UsageError(const char* message = nullptr)
{
    if (message != nullptr)
        std::fprintf(stderr, "mdsum: %s\n", message);
    std::fputs("Try 'mdsum --help' for more information.\n", stderr);
    return 1;
}

bool ParseAlgorithm(const char* name, std::int32_t& id)
{
    const CryptoAPI::TAlgorithmInfo* found = CryptoAPI::FindAlgorithmByName(name);
    if (found == nullptr)
        return false;
    id = found->Id;
    return true;
}

bool ParseJobs(const char* text, unsigned& jobs)
{
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 100000)
        return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

}  // namespace

int ParseOptions(int argc, char** argv, Options& options)
{
    // getopt names the program by argv[0] in its messages; show "mdsum"
    // however the tool was invoked. getopt permutes this copy, not argv.
    static char programName[] = "mdsum";
    std::vector<char*> args{programName};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    bool modeGiven = false;  // -b or -t
    bool textLast = false;
    options.algorithm = kDefaultAlgorithm;

    int c;
    while ((c = getopt_long(argc, args.data(), "a:bctzj:w", kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'a':
            if (!ParseAlgorithm(optarg, options.algorithm)) {
                std::fprintf(stderr, "mdsum: invalid algorithm '%s' (use %s)\n", optarg,
                             NameList(" or ", true).c_str());
                return UsageError();
            }
            options.algorithmGiven = true;
            break;
        case kPlugin:
            options.pluginPath = optarg;
            options.usePlugin = true;
            break;
        // As in md5sum, text mode is refused with --tag only when -t comes
        // after the last --tag or -b.
        case 'b': options.binary = true; textLast = false; modeGiven = true; break;
        case 't': options.binary = false; textLast = true; modeGiven = true; break;
        case 'c': options.check = true; break;
        case 'z': options.zero = true; break;
        case kTag: options.tag = true; textLast = false; break;
        case 'j':
            if (!ParseJobs(optarg, options.jobs)) {
                std::fprintf(stderr, "mdsum: invalid number of jobs: '%s'\n", optarg);
                return UsageError();
            }
            break;
        case kIgnoreMissing: options.ignoreMissing = true; break;
        // As in md5sum, the last of --quiet, --status and --warn wins.
        case kQuiet: options.quiet = true; options.status = options.warn = false; break;
        case kStatus: options.status = true; options.quiet = options.warn = false; break;
        case 'w': options.warn = true; options.quiet = options.status = false; break;
        case kStrict: options.strict = true; break;
        case kHelpOpt: options.exitText = HelpText(); return -1;
        case kVersionOpt: options.exitText = VersionText(); return -1;
        default: return UsageError();  // getopt has said what was wrong
        }
    }
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(args[static_cast<std::size_t>(i)]);

    // Checked in md5sum's order, so that the same message comes first.
    if (options.check) {
        if (options.zero)
            return UsageError("the --zero option is not supported when verifying checksums");
        if (options.tag)
            return UsageError("the --tag option is meaningless when verifying checksums");
        if (modeGiven)
            return UsageError("the --binary and --text options are meaningless when verifying checksums");
    } else {
        if (options.tag && textLast)
            return UsageError("--tag does not support --text mode");
        const char* checkOnly = options.ignoreMissing ? "--ignore-missing"
                              : options.status        ? "--status"
                              : options.warn          ? "--warn"
                              : options.quiet         ? "--quiet"
                              : options.strict        ? "--strict"
                                                      : nullptr;
        if (checkOnly != nullptr) {
            std::fprintf(stderr, "mdsum: the %s option is meaningful only when verifying checksums\n", checkOnly);
            return UsageError();
        }
    }
    if (options.jobs == 0)
        options.jobs = sys::UsableCores();
    if (options.files.empty())
        options.files.emplace_back("-");
    return -1;
}

}  // namespace mdsum
