/*
 * Turns the command line into Options, or into a message on standard error and exit status 1.
 * ParseOptions first works out the program's name, which chooses the default algorithm and heads
 * the messages, then lets getopt_long drive a switch that fills the fields, and last refuses
 * combinations that do not go together and settles the defaults. It returns -1 when there is no
 * usage error; help and version also return -1, with their text left in exitText. Parsing shares
 * getopt's global variables (opterr, optind, optopt).
 */
#include "tools/Options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "tools/Names.h"
#include "tools/Threads.h"

#ifndef MDSUM_VERSION
// VersionText joins this to the literals beside it, so a build that defines it must give a string
// literal.
#define MDSUM_VERSION "unknown"
#endif

namespace mdsum {
namespace {

// Must be an id in the algorithm table: the help and ParseOptions look it up and use the row
// without a test for null.
constexpr std::int32_t kDefaultAlgorithm = CryptoAPI::HASH_MD2;

// An algorithm's name as -a takes it: "md2".
std::string OptionName(const char* name)
{
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), CryptoAPI::LowerAscii);
    return lower;
}

// The algorithm a program name stands for: "md5sum" for MD5, as coreutils
// names its tools; kDefaultAlgorithm for any other name.
std::int32_t AlgorithmOfProgram(const std::string& program)
{
    // The match is exact: "md5sum" is "md5" and "sum", while "md5sum-old" gets the default. Upper
    // case matches only where ProgramName has lowered it, on Windows.
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
        if (program == OptionName(row.Name) + "sum")
            return row.Id;
    return kDefaultAlgorithm;
}

// The algorithms' names joined for a sentence: "MD2, MD4 or MD5". lower:
// as -a takes them.
std::string NameList(const char* conjunction, bool lower)
{
    const auto algorithms = CryptoAPI::Algorithms();
    std::string list;
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        // The separator goes before each name but the first: of three names, i = 1 takes ", " and
        // i = 2 the conjunction, which brings its own spaces.
        if (i != 0)
            list += i + 1 == algorithms.size() ? conjunction : ", ";
        list += lower ? OptionName(algorithms[i].Name) : std::string(algorithms[i].Name);
    }
    return list;
}

// Whether text, in any case of its ASCII letters, is lower (lowercase ASCII).
bool EqualsLower(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only text is folded, so lower must be lowercase already. Bytes outside A to Z are
        // compared as they are, whatever the locale.
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

// The names that choose an algorithm: "md2sum, md4sum or md5sum".
std::string ProgramNames()
{
    const auto algorithms = CryptoAPI::Algorithms();
    std::string list;
    for (std::size_t i = 0; i < algorithms.size(); ++i) {
        if (i != 0)
            list += i + 1 == algorithms.size() ? " or " : ", ";
        list += OptionName(algorithms[i].Name) + "sum";
    }
    return list;
}

// The list of -a's names after the default's: "md2 (the default), md4 or md5".
std::string AlgorithmChoices(std::int32_t defaultAlgorithm)
{
    const std::string all = NameList(" or ", true);
    const std::string first = OptionName(CryptoAPI::FindAlgorithm(defaultAlgorithm)->Name);
    // With "md2, md4 or md5" and md2 as the default, size() + 2 = 5 skips "md2, " and the rest
    // follows the remark. A default that is not first, such as md5, is named after the whole list
    // instead.
    return all.starts_with(first + ", ") ? first + " (the default), " + all.substr(first.size() + 2)
                                         : all + " (default " + first + ")";
}

// Whether, invoked as program, mdsum checks only lines of -a's tag: named as
// coreutils' tool, it is that tool, which reads no other tag.
bool OwnTagOnly(const std::string& program)
{
    // Both the help and Options::ownTagOnly ask here, so that the text of -c agrees with what is
    // passed on.
    return program == "md5sum";
}

// The tag example, the choices of -a and the text of -c depend on the program's name. The options
// themselves are written out by hand, so a change to kLongOptions or to the short option string
// needs one here too.
std::string HelpText(const std::string& program, std::int32_t defaultAlgorithm)
{
    const std::string tagged = CryptoAPI::FindAlgorithm(defaultAlgorithm)->Name;
    return "Usage: " + program + " [OPTION]... [FILE]...\n"
           "Print or check " + NameList(" or ", false) + " digests of files.\n"
           "\n"
           "With no FILE, or when FILE is -, read standard input.\n"
           "Invoked as " + ProgramNames() + " (a link or a copy), the default\n"
           "algorithm is the one the name says.\n"
           "\n"
           "  -a, --algorithm=NAME  " + AlgorithmChoices(defaultAlgorithm) + ";\n"
           "                          NAME,NAME... or -a again: every digest in one\n"
           "                          read, one tagged line each, in the order given\n"
           "      --plugin=PATH     digest through the plug-in at PATH (its Init and\n"
           "                          GetHash), with the algorithm the plug-in names\n"
           "  -b, --binary          mark names with '*' (binary mode)\n"
           "  -c, --check           read digests from the FILEs and check them" +
           (OwnTagOnly(program) ? "\n" : "; a\n                          tagged line by its own algorithm\n") +
           "      --tag             print BSD-style lines: " + tagged + " (FILE) = DIGEST\n"
           "  -t, --text            mark names with ' ' (text mode, the default)\n"
           "  -z, --zero            end each output line with NUL, not newline, and\n"
           "                          do not escape file names\n"
           "  -j, --jobs=N          digest N files at once (default 1; 0: by the work,\n"
           "                          up to one per CPU); results still appear in\n"
           "                          the order given\n"
           "  -r, --recursive       digest the files under each directory FILE, in the byte\n"
           "                          order of their names, depth first\n"
           "  -L, --follow          with -r, also enter links to directories met in a walk\n"
           "      --files0-from=F   digest the files named in F, each name ended by NUL;\n"
           "                          F is - for standard input\n"
           "      --sequential      read one file at a time, start to end (spinning disks)\n"
           "      --exclude=PATTERN\n"
           "                        with -r, --audit or -u -r, leave out each entry\n"
           "                          whose name matches the shell PATTERN (* ? [...]);\n"
           "                          a PATTERN with a '/' is matched against the path\n"
           "                          below the directory named; excluded directories\n"
           "                          are not entered; may be given again\n"
           "  -o, --output=FILE     write the results to FILE, not standard output; an\n"
           "                          input that is FILE is refused, FILE left as it was\n"
           "  -u, --update=LIST     add a line for each FILE (with -r, each file under\n"
           "                          it) that LIST does not name yet, in LIST's own\n"
           "                          form; LIST is replaced at once, or created\n"
           "\n"
           "The following six options are useful only when checking digests:\n"
           "      --audit=DIR       also report each file under DIR that no line names\n"
           "                          ('NAME: NEW'); may be given again\n"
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
           "return is escaped and its line starts with a backslash. Lists may be UTF-8,\n"
           "with or without a byte-order mark, or UTF-16LE with one. Without -a, and\n"
           "unless the program's name says the algorithm, a list named *.md2, *.md4,\n"
           "*.md5, MD2SUMS, MD4SUMS or MD5SUMS (any case) is of that algorithm.\n"
           "\n"
           "Exit status: 0 on success; 1 when a file could not be digested or did not\n"
           "match, an audit found a new file, a list could not be updated, for a usage\n"
           "error and when output could not be written; 2 when the plug-in cannot be\n"
           "used.\n";
}

// In the GNU form: name and version, copyright, license, no warranty.
std::string VersionText(const std::string& program)
{
    return program + " (velkin_md2) " MDSUM_VERSION "\n"
           "Copyright (C) 2026 the velkin_md2 project contributors.\n"
           "License MIT: <https://opensource.org/licenses/MIT>.\n"
           "This is free software: you are free to change and redistribute it.\n"
           "There is NO WARRANTY, to the extent permitted by law.\n";
}

// Values for long options without a letter. They start at 256, above every character, so that the
// switch in ParseOptions cannot take one for a short option or for getopt's '?' and ':'.
enum LongOnly {
    kPlugin = 256, kTag, kIgnoreMissing, kQuiet, kStatus, kStrict, kFiles0From, kSequential, kAudit, kExclude,
    kHelpOpt, kVersionOpt
};

// A long option with a short twin carries its letter, so that one case serves both. The row of
// nulls ends the table for getopt_long and for the loop in BadOptionMessage.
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
    {"recursive", no_argument, nullptr, 'r'},
    {"follow", no_argument, nullptr, 'L'},
    {"audit", required_argument, nullptr, kAudit},
    {"exclude", required_argument, nullptr, kExclude},
    {"output", required_argument, nullptr, 'o'},
    {"update", required_argument, nullptr, 'u'},
    {"files0-from", required_argument, nullptr, kFiles0From},
    {"sequential", no_argument, nullptr, kSequential},
    {"help", no_argument, nullptr, kHelpOpt},
    {"version", no_argument, nullptr, kVersionOpt},
    {nullptr, 0, nullptr, 0},
};

// glibc's getopt reports a bad option in md5sum's words; another C library's
// (mingw-w64's, whose words differ) is kept quiet, and mdsum says it in
// those words itself.
#ifdef __GLIBC__
constexpr bool kOwnOptionMessages = false;
#else
constexpr bool kOwnOptionMessages = true;
#endif

// The message GNU getopt gives for a bad option: c is what getopt returned
// (':' for a missing argument), badChar the short option or the long one's
// value (0 for an unknown long option), last the argument getopt last took
// whole, which names a bad long option.
std::string BadOptionMessage(int c, int badChar, std::string_view last)
{
    // Holds the options that last could mean, found again here because getopt does not hand over
    // its candidates: none is an unknown option, several an ambiguous one.
    std::vector<const option*> matches;
    const std::size_t equals = last.find('=');
    // In "--jobs=4" the '=' is at 6, so the name is the 6 - 2 = 4 characters after the dashes,
    // "jobs". Without a '=' it runs to the end.
    const std::string_view name = last.substr(2, equals == std::string_view::npos ? equals : equals - 2);
    for (const option* o = kLongOptions; last.starts_with("--") && o->name != nullptr; ++o) {
        const std::string_view candidate = o->name;
        // A full name wins over every longer name that starts with it, so prefixes gathered before
        // are dropped.
        if (candidate == name) {
            matches.assign(1, o);
            break;
        }
        // "--st" fits both status and strict and is ambiguous; "--qui" fits only quiet.
        if (candidate.starts_with(name))
            matches.push_back(o);
    }
    // A badChar of 0 marks an unknown or ambiguous long option. Otherwise the one match must carry
    // the value getopt complained of; if it does not, the fault is in a short option.
    const bool isLong = last.starts_with("--") && (badChar == 0 || (matches.size() == 1 && matches[0]->val == badChar));
    if (!isLong) {
        const std::string shown(1, static_cast<char>(badChar));
        // A ':' comes back for a missing argument only because the short option string starts with
        // one when mdsum writes its own messages.
        return c == ':' ? "option requires an argument -- '" + shown + "'" : "invalid option -- '" + shown + "'";
    }
    if (matches.empty())
        return "unrecognized option '" + std::string(last) + "'";
    if (matches.size() > 1) {
        std::string message = "option '" + std::string(last) + "' is ambiguous; possibilities:";
        for (const option* o : matches)
            message += std::string(" '--") + o->name + "'";
        return message;
    }
    const std::string full = std::string("--") + matches[0]->name;
    // A single known option can be wrong in two ways, a value it does not take or a missing one it
    // needs, and has_arg tells which.
    return matches[0]->has_arg == no_argument ? "option '" + full + "' doesn't allow an argument"
                                              : "option '" + full + "' requires an argument";
}

// As md5sum: the message (getopt's own, when message is null), a hint, status 1.
int UsageError(const std::string& program, const char* message = nullptr)
{
    // Callers that have printed a message of their own pass none and get just the hint. The status
    // is returned so that they can report and leave in one statement.
    if (message != nullptr)
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program.c_str());
    return 1;
}

// Appends the algorithms of a comma-separated list of names to ids, each
// once; false, with the name at fault, when one is unknown.
bool ParseAlgorithms(const char* list, std::vector<std::int32_t>& ids, std::string& bad)
{
    const std::string_view text = list;
    for (std::size_t start = 0;;) {
        // min turns "not found" into the end of the text. In "md2,md5" the first name ends at 3,
        // the second starts at 4 and ends at 7, the size, which stops the loop. An empty piece, as
        // after the comma of "md2,", is looked up like any other.
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view name = text.substr(start, comma - start);
        const CryptoAPI::TAlgorithmInfo* found = CryptoAPI::FindAlgorithmByName(name);
        if (found == nullptr) {
            // Names before the bad one stay in ids; ParseOptions gives up at that point.
            bad.assign(name);
            return false;
        }
        // A repeat keeps its first place: "md2,md5,md2" gives MD2 and MD5. This holds across
        // several -a as well, since they share ids.
        if (std::find(ids.begin(), ids.end(), found->Id) == ids.end())
            ids.push_back(found->Id);
        if (comma == text.size())
            return true;
        start = comma + 1;
    }
}

bool ParseJobs(const char* text, unsigned& jobs)
{
    // strtoul would skip leading spaces and accept a sign, turning "-1" into a huge number. An
    // empty text is refused here too.
    if (*text < '0' || *text > '9')
        return false;
    char* end = nullptr;
    // strtoul sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // "12x" stops at the 'x' and is refused, as is anything above 100000; jobs is written only
    // when the whole text is accepted.
    if (errno != 0 || *end != '\0' || value > 100000)
        return false;
    jobs = static_cast<unsigned>(value);
    return true;
}

}  // namespace

std::int32_t AlgorithmOfListName(std::string_view path)
{
#ifdef _WIN32
    // The ':' cuts off a drive, so that "C:MD5SUMS" is seen as "MD5SUMS".
    const std::size_t slash = path.find_last_of("/\\:");
#else
    const std::size_t slash = path.rfind('/');
#endif
    const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms()) {
        const std::string lower = OptionName(row.Name);
        // "lists/MD5SUMS" matches as a whole name and "disk.1.Md4" by what follows its last dot.
        // "MD5SUMS.txt" matches neither way, and a name that fits no row gives 0.
        if (EqualsLower(base, lower + "sums") || (dot != std::string_view::npos && EqualsLower(base.substr(dot + 1), lower)))
            return row.Id;
    }
    return 0;
}

std::string ProgramName(const char* argv0)
{
    // A null argv0 is treated as an empty path and so ends up as "mdsum".
    const std::string_view path = argv0 == nullptr ? "" : argv0;
#ifdef _WIN32
    // A Windows name: any of its separators, any case, and ".exe" not part
    // of the name a message gives.
    const std::size_t slash = path.find_last_of("/\\:");
    std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
    std::transform(base.begin(), base.end(), base.begin(), CryptoAPI::LowerAscii);
    // A name that is nothing but ".exe" is kept, since cutting it would leave none.
    if (base.size() > 4 && base.ends_with(".exe"))
        base.resize(base.size() - 4);
#else
    const std::size_t slash = path.rfind('/');
    const std::string base(slash == std::string_view::npos ? path : path.substr(slash + 1));
#endif
    // A path that ends in a separator has no last component and also gets the fallback name.
    return base.empty() ? "mdsum" : base;
}

// Fields are set or appended to, not cleared first, so options must come in with its defaults.
// After an error status it may be partly filled.
int ParseOptions(int argc, char** argv, Options& options)
{
    // getopt names the program by argv[0] in its messages: its last
    // component, as mdsum's own messages do. getopt permutes this copy, not argv.
    options.program = ProgramName(argc > 0 ? argv[0] : nullptr);
    const std::string& program = options.program;
    // getopt wants writable, NUL-terminated arguments. args points into this vector, which
    // therefore has to last as long as the parsing.
    std::vector<char> programName(program.begin(), program.end());
    programName.push_back('\0');
    std::vector<char*> args{programName.data()};
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    // The null pointer ends the list as in a real argv and is not counted in argc. Since the
    // program's name is put in even when the caller's argc is 0, argc is at least 1 from here on.
    args.push_back(nullptr);
    argc = static_cast<int>(args.size()) - 1;
    bool modeGiven = false;  // -b or -t
    bool textLast = false;
    // Worked out before the loop because --help is answered inside it; the help shows this default
    // even when -a came earlier.
    const std::int32_t defaultAlgorithm = AlgorithmOfProgram(program);
    options.ownTagOnly = OwnTagOnly(program);

    // When mdsum words the messages itself, getopt is silenced, and the leading ':' makes it
    // return ':' rather than '?' for a missing argument, which BadOptionMessage relies on.
    opterr = kOwnOptionMessages ? 0 : 1;
    const char* const shortOptions = kOwnOptionMessages ? ":a:bctzj:wrLo:u:" : "a:bctzj:wrLo:u:";
    int c;
    while ((c = getopt_long(argc, args.data(), shortOptions, kLongOptions, nullptr)) != -1) {
        switch (c) {
        case 'a':
            // Each -a adds to the same vector, so "-a md2 -a md5" means the same as "-a md2,md5".
            if (std::string bad; !ParseAlgorithms(optarg, options.algorithms, bad)) {
                std::fprintf(stderr, "%s: invalid algorithm '%s' (use %s)\n", program.c_str(), bad.c_str(),
                             NameList(" or ", true).c_str());
                return UsageError(program);
            }
            options.algorithmGiven = true;
            break;
        case kPlugin:
            options.pluginPath = optarg;
            // The flag records that the option was given, so an empty PATH is not mistaken for no
            // plug-in. update and files0Given do the same for their options.
            options.usePlugin = true;
            break;
        // As in md5sum, text mode is refused with --tag only when -t comes
        // after the last --tag or -b.
        case 'b': options.binary = true; textLast = false; modeGiven = true; break;
        case 't': options.binary = false; textLast = true; modeGiven = true; break;
        case 'c': options.check = true; break;
        case 'z': options.zero = true; break;
        // "-t --tag" is accepted because this clears textLast; "--tag -t" leaves it set and is
        // refused further down.
        case kTag: options.tag = true; textLast = false; break;
        case 'j':
            if (!ParseJobs(optarg, options.jobs)) {
                std::fprintf(stderr, "%s: invalid number of jobs: '%s'\n", program.c_str(), optarg);
                return UsageError(program);
            }
            break;
        case kIgnoreMissing: options.ignoreMissing = true; break;
        // As in md5sum, the last of --quiet, --status and --warn wins.
        case kQuiet: options.quiet = true; options.status = options.warn = false; break;
        case kStatus: options.status = true; options.quiet = options.warn = false; break;
        case 'w': options.warn = true; options.quiet = options.status = false; break;
        case kStrict: options.strict = true; break;
        case 'r': options.recursive = true; break;
        case 'L': options.followLinks = true; break;
        case kAudit: options.audits.emplace_back(optarg); break;
        case kExclude: options.excludes.emplace_back(optarg); break;
        case 'o': options.outputFile = optarg; break;
        case 'u':
            options.updateList = optarg;
            options.update = true;
            break;
        case kFiles0From: options.files0From = optarg; options.files0Given = true; break;
        case kSequential: options.sequential = true; break;
        // Returns at once, so later arguments are not looked at and the checks below are skipped;
        // a bad option before this one has already ended the parsing.
        case kHelpOpt: options.exitText = HelpText(program, defaultAlgorithm); return -1;
        case kVersionOpt: options.exitText = VersionText(program); return -1;
        default:
            if (kOwnOptionMessages) {
                // optind is the next argument to read, so the one before it is the last taken. The
                // clamp keeps the index off the program's name and inside the list.
                const int at = std::clamp(optind - 1, 1, argc - 1);
                return UsageError(program,
                                  BadOptionMessage(c, optopt, args[static_cast<std::size_t>(at)]).c_str());
            }
            return UsageError(program);  // getopt has said what was wrong
        }
    }
    // The operands stand from optind on; pointers to them are read from args, which getopt may
    // have reordered, and not from argv.
    for (int i = optind; i < argc; ++i)
        options.files.emplace_back(args[static_cast<std::size_t>(i)]);
    // True only when neither -a nor the program's name chose the algorithm. The id alone cannot
    // tell, since "md2sum" and an unknown name both give kDefaultAlgorithm, so the name is
    // compared as well.
    options.algorithmByDefault = !options.algorithmGiven && defaultAlgorithm == kDefaultAlgorithm &&
                                 program != OptionName(CryptoAPI::FindAlgorithm(kDefaultAlgorithm)->Name) + "sum";
    // Makes sure there is at least one algorithm, which front() needs; algorithmGiven still tells
    // a default from a choice.
    if (options.algorithms.empty())
        options.algorithms.push_back(defaultAlgorithm);
    options.algorithm = options.algorithms.front();
    const bool several = options.algorithms.size() > 1;

    // Checked in md5sum's order, so that the same message comes first.
    if (options.update) {
        // A list has one form and one algorithm; a plug-in's name need not be one of its tags.
        if (options.check)
            return UsageError(program, "the --update option cannot be used with --check");
        if (options.updateList == "-")
            return UsageError(program, "standard input cannot be a list to update");
        if (options.zero)
            return UsageError(program, "the --zero option is not supported when updating a list");
        if (several)
            return UsageError(program, "several algorithms are not supported when updating a list");
        if (options.usePlugin)
            return UsageError(program, "the --plugin option is not supported when updating a list");
        // Nothing goes to standard output, and -o would empty the list first.
        if (!options.outputFile.empty())
            return UsageError(program, "the --output option is meaningless when updating a list");
        if (options.files0Given)
            return UsageError(program, "the --files0-from option is not supported when updating a list");
        // Has to be tested before the end of this function, where an empty list of files becomes
        // "-", which an update refuses.
        if (options.files.empty())
            return UsageError(program, "no files to add to the list");
        if (std::find(options.files.begin(), options.files.end(), "-") != options.files.end())
            return UsageError(program, "standard input cannot be added to a list");
    }
    // --audit without --check passes here and is refused below as an option for checking only.
    if (!options.excludes.empty() && !options.recursive && options.audits.empty())
        return UsageError(program, "the --exclude option is meaningful only with --recursive or --audit");
    if (several && (options.check || options.usePlugin))
        // An untagged line of a list could not be assigned, and a plug-in
        // gives one algorithm.
        return UsageError(program, options.check ? "several algorithms are not supported when verifying checksums"
                                                 : "several algorithms are not supported with --plugin");
    if (options.check) {
        if (options.zero)
            return UsageError(program, "the --zero option is not supported when verifying checksums");
        if (options.tag)
            return UsageError(program, "the --tag option is meaningless when verifying checksums");
        // options.binary could not show this: it is false after -t as well as when neither option
        // was given.
        if (modeGiven)
            return UsageError(program, "the --binary and --text options are meaningless when verifying checksums");
        if (options.recursive)
            return UsageError(program, "the --recursive option is meaningless when verifying checksums");
        if (options.files0Given)
            return UsageError(program, "the --files0-from option is meaningless when verifying checksums");
    } else {
        // Several algorithms force tagged lines, so "-a md2,md5 -t" is refused just as "--tag -t"
        // is.
        if ((options.tag || several) && textLast)
            return UsageError(program, "--tag does not support --text mode");
        options.tag = options.tag || several;  // untagged lines would not say which digest is which
        // Only the first option found in this order is named, even when several were given.
        const char* checkOnly = !options.audits.empty() ? "--audit"
                              : options.ignoreMissing ? "--ignore-missing"
                              : options.status        ? "--status"
                              : options.warn          ? "--warn"
                              : options.quiet         ? "--quiet"
                              : options.strict        ? "--strict"
                                                      : nullptr;
        if (checkOnly != nullptr) {
            std::fprintf(stderr, "%s: the %s option is meaningful only when verifying checksums\n", program.c_str(),
                         checkOnly);
            return UsageError(program);
        }
    }
    // Taken before jobs is replaced, because afterwards a 0 can no longer be told from a count the
    // user gave. With --sequential the work has no say.
    options.jobsByWork = options.jobs == 0 && !options.sequential;
    if (options.jobs == 0)
        options.jobs = sys::ProcessorCount();
    if (options.sequential)
        options.jobs = 1;  // and one lane: one file at a time, start to end
    // Only printing gets here with files0Given; --check and --update have refused it above.
    if (options.files0Given && !options.files.empty()) {
        // As du and wc say it.
        std::string shown = QuoteName(options.files.front());
        // QuoteName leaves a plain name bare, so "a.txt" gets its quotes here, while a name it has
        // quoted already starts with one and is not quoted twice.
        if (shown.front() != '\'' && shown.front() != '"')
            shown = "'" + shown + "'";
        std::fprintf(stderr, "%s: extra operand %s\nfile operands cannot be combined with --files0-from\n",
                     program.c_str(), shown.c_str());
        return UsageError(program);
    }
    // After this, files is empty only when --files0-from supplies the names.
    if (options.files.empty() && !options.files0Given)
        options.files.emplace_back("-");
    return -1;
}

}  // namespace mdsum
