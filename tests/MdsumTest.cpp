// mdsum run as a process, as people and scripts run it, with coreutils'
// md5sum and Nettle as the oracles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "service/Algorithms.h"

namespace {

using testsupport::OracleDigest;
using testsupport::RandomBytes;
using Args = std::vector<std::string>;

constexpr std::uint32_t kNobody = 65534;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs argv (looked up in PATH) in cwd with input on a pipe as its stdin,
// capturing stdout and stderr. asNobody drops root first, so that file
// permissions apply; inChild (async-signal-safe calls only) then rearranges
// the child's descriptors or limits. A status above 128 is 128 + the signal
// that ended the child.
Result RunProcess(const Args& argv, const std::filesystem::path& cwd, const std::string& input = "",
                  bool asNobody = false, void (*inChild)(int) = nullptr, int inChildArg = 0)
{
    // md5sum quotes names by the locale's idea of printable: compare in the C locale.
    static const bool pipeSignalIgnored = [] {
        ::setenv("LC_ALL", "C", 1);
        return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    }();
    EXPECT_TRUE(pipeSignalIgnored);
    const testsupport::TempDir io;
    const std::string outPath = (io.path() / "out").string(), errPath = (io.path() / "err").string();
    const std::string cwdPath = cwd.string();
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwdPath.c_str()) != 0)
            ::_exit(126);
        if (asNobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        if (inChild != nullptr)
            inChild(inChildArg);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = ::write(in[1], input.data() + done, input.size() - done);
        if (n <= 0)
            break;  // the child stopped reading
        done += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1, Slurp(outPath),
            Slurp(errPath)};
}

// md5sum's diagnostics with mdsum's name in front.
std::string AsMdsum(const std::string& md5sumErr)
{
    std::string out;
    std::istringstream lines(md5sumErr);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("md5sum:", 0) == 0)
            line.replace(0, 7, "mdsum:");
        out += line + "\n";
    }
    return out;
}

Args Cat(Args a, const Args& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Set-ups for a child between fork and exec (see RunProcess).
void CloseDescriptor(int fd)
{
    ::close(fd);
}
void OntoStdout(int fd)
{
    ::dup2(fd, STDOUT_FILENO);
}
// Standard error into standard output, as 2>&1.
void ErrOntoOut(int)
{
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
}
// Leaves the child only descriptors 0-2, whatever the test's parent holds
// open, so that n is the room it has.
void LimitOpenFiles(int n)
{
    const long open = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < open; ++fd)
        ::close(fd);
    const rlimit limit{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// A child with pipes on its stdin and stdout and stderr in a file, for tests
// that talk to it while it runs.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Child Spawn(const Args& argv, const std::filesystem::path& cwd, const std::string& errPath)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const std::string cwdPath = cwd.string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::signal(SIGPIPE, SIG_DFL);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwdPath.c_str()) != 0)
            ::_exit(126);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
}

// Reads from fd until a newline has come, or timeout passes; what came.
std::string ReadLine(int fd, std::chrono::milliseconds timeout)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        got += c;
    }
    return got;
}

// Waits for pid up to timeout; its status as RunProcess gives it, or -1
// (after killing it) when it did not end.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    int raw = 0;
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
}

class MdsumTest : public testing::Test {
protected:
    testsupport::TempDir dir;

    Result Mdsum(const Args& args, const std::string& input = "", bool asNobody = false,
                 void (*inChild)(int) = nullptr, int inChildArg = 0)
    {
        return RunProcess(Cat({MDSUM_PATH}, args), dir.path(), input, asNobody, inChild, inChildArg);
    }
    Result Md5sum(const Args& args, const std::string& input = "", bool asNobody = false,
                  void (*inChild)(int) = nullptr, int inChildArg = 0)
    {
        return RunProcess(Cat({"md5sum"}, args), dir.path(), input, asNobody, inChild, inChildArg);
    }

    // Writes each (name, bytes) into the test directory; returns the names.
    Args WriteFiles(std::initializer_list<std::pair<std::string, std::string>> files)
    {
        Args names;
        for (const auto& [name, bytes] : files) {
            dir.Write(name, bytes);
            names.push_back(name);
        }
        return names;
    }
};

// Names that md5sum escapes, the empty file, and sizes either side of the
// 1 MiB ranges that large files are read in.
TEST_F(MdsumTest, Md5OutputIsByteForByteThatOfMd5sum)
{
    const Args names = WriteFiles({{"plain", "abc"},
                                   {"with space", RandomBytes(100, 1)},
                                   {"back\\slash", "x"},
                                   {"new\nline", RandomBytes(64, 2)},
                                   {"cr\rname", "y"},
                                   {"both\\and\nboth", "z"},
                                   {"empty", ""},
                                   {"one MiB", RandomBytes(1 << 20, 3)},
                                   {"one MiB and 1", RandomBytes((1 << 20) + 1, 4)},
                                   {"two MiB and 37", RandomBytes((2 << 20) + 37, 5)}});
    for (const Args& form : {Args{}, Args{"--tag"}, Args{"-z"}, Args{"--tag", "-z"}, Args{"-b"}}) {
        SCOPED_TRACE(testing::PrintToString(form));
        const Result expected = Md5sum(Cat(form, names));
        const Result got = Mdsum(Cat(Cat({"-a", "md5"}, form), names));
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

TEST_F(MdsumTest, Md2AndMd4MatchTheOracle)
{
    const std::string ranged = RandomBytes((1 << 20) + 37, 6);
    const Args names = WriteFiles({{"abc", "abc"}, {"empty", ""}, {"block", std::string(16, 'q')}, {"ranged", ranged}});
    const std::string contents[] = {"abc", "", std::string(16, 'q'), ranged};
    struct Case {
        Args algorithm;
        std::int32_t id;
    };
    for (const Case& c : {Case{{}, CryptoAPI::HASH_MD2}, Case{{"-a", "md4"}, CryptoAPI::HASH_MD4},
                          Case{{"--algorithm=MD2"}, CryptoAPI::HASH_MD2}}) {
        SCOPED_TRACE(testing::PrintToString(c.algorithm));
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i)
            expected += OracleDigest(c.id, contents[i]) + "  " + names[i] + "\n";
        const Result got = Mdsum(Cat(c.algorithm, names));
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.status, 0) << got.err;

        const Result tagged = Mdsum(Cat(c.algorithm, {"--tag", "abc"}));
        EXPECT_EQ(tagged.out,
                  std::string(testsupport::AlgorithmName(c.id)) + " (abc) = " + OracleDigest(c.id, "abc") + "\n");
    }
}

TEST_F(MdsumTest, PluginGivesTheServiceDigestsAndSaysWhyItFails)
{
    const Args names = WriteFiles({{"abc", "abc"}, {"random", RandomBytes(5000, 7)}, {"back\\slash", "b"}});
    for (const Args& form : {Args{}, Args{"--tag"}, Args{"-j", "3"}}) {
        SCOPED_TRACE(testing::PrintToString(form));
        const Result service = Mdsum(Cat(form, names));
        const Result plugin = Mdsum(Cat(Cat({"--plugin", MD2_PLUGIN_PATH}, form), names));
        ASSERT_EQ(service.status, 0);
        EXPECT_EQ(plugin.out, service.out);
        EXPECT_EQ(plugin.status, 0) << plugin.err;
    }
    // A bare name is the plug-in installed beside mdsum; -a may name its algorithm.
    EXPECT_EQ(Mdsum({"--plugin", "MD2.so", "-a", "md2", "abc"}).out,
              OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");

    dir.Write("empty", "");
    const Result empty = Mdsum({"--plugin", MD2_PLUGIN_PATH, "abc", "empty", "-"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(empty.err, "mdsum: empty: empty file: the plug-in gives no digest for it\n"
                         "mdsum: -: a plug-in digests named files only, not standard input\n");
    // A kernel file measures 0 but is not empty; the reason must not say it is.
    if (std::ifstream("/proc/version").get() != EOF) {
        const Result proc = Mdsum({"--plugin", MD2_PLUGIN_PATH, "/proc/version"});
        EXPECT_EQ(proc.status, 1);
        EXPECT_EQ(proc.err, "mdsum: /proc/version: the system gives its size as 0: the plug-in gives no digest for it\n");
    }

    const Result conflict = Mdsum({"--plugin", MD2_PLUGIN_PATH, "-a", "md5", "abc"});
    EXPECT_EQ(conflict.status, 2);
    EXPECT_EQ(conflict.err, "mdsum: --algorithm MD5 conflicts with the plug-in's algorithm MD2\n");
}

TEST_F(MdsumTest, UnusablePluginsAreErrors)
{
    dir.Write("a", "abc");
    const std::string notPlugin = dir.Write("not-a-plugin.so", "this is no shared object");
    const Result bad = Mdsum({"--plugin", notPlugin, "a"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.rfind("mdsum: cannot load plug-in: ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");

    const Result noSymbols = Mdsum({"--plugin", "libm.so.6", "a"});
    EXPECT_EQ(noSymbols.status, 2);
    EXPECT_NE(noSymbols.err.find("not a digest plug-in (Init or GetHash missing)"), std::string::npos) << noSymbols.err;

    const Result zeroLength = Mdsum({"--plugin", ZERO_LENGTH_PLUGIN_PATH, "a"});
    EXPECT_EQ(zeroLength.status, 2);
    EXPECT_EQ(zeroLength.err,
              std::string("mdsum: ") + ZERO_LENGTH_PLUGIN_PATH + ": plug-in ZERO reports an invalid digest length 0\n");
    EXPECT_EQ(zeroLength.out, "");

    const Result emptyName = Mdsum({"--plugin", EMPTY_NAME_PLUGIN_PATH, "--tag", "a"});
    EXPECT_EQ(emptyName.status, 2);
    EXPECT_EQ(emptyName.err, std::string("mdsum: ") + EMPTY_NAME_PLUGIN_PATH + ": plug-in names no algorithm\n");
    EXPECT_EQ(emptyName.out, "");

    // A plug-in file cut short: its headers promise more than it holds, so
    // it is refused before the loader maps what is not there.
    const std::string plugin = Slurp(MD2_PLUGIN_PATH);
    ASSERT_GT(plugin.size(), 8192u);
    for (const std::size_t keep : {std::size_t{4096}, plugin.size() - 1, std::size_t{64}, std::size_t{10}}) {
        SCOPED_TRACE(keep);
        const std::string cut = dir.Write("cut.so", plugin.substr(0, keep));
        const Result got = Mdsum({"--plugin", cut, "a"});
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err.rfind("mdsum: cannot load plug-in: ", 0), 0u) << got.err;
        EXPECT_EQ(got.out, "");
    }
}

// Lists written by either tool, in both forms, checked by either tool, with
// one file changed, one missing and lines that are no digest lines at all.
TEST_F(MdsumTest, CheckModeAgreesWithMd5sum)
{
    const Args names = WriteFiles({{"good", "abc"},
                                   {"with space", RandomBytes(300, 8)},
                                   {"par)en", "p"},  // a tagged line's name ends at its last ')'
                                   {"back\\slash", "x"},
                                   {"new\nline", "y"},
                                   {"cr\rname", "z"},
                                   {"changed", "before"},
                                   {"gone", "soon gone"}});
    const Result byMdsum = Mdsum(Cat({"-a", "md5"}, names));
    const Result byMd5sum = Md5sum(names);
    const Result tagged = Mdsum(Cat({"-a", "md5", "--tag"}, names));
    ASSERT_EQ(byMdsum.out, byMd5sum.out);
    dir.Write("mdsum.list", byMdsum.out);
    dir.Write("md5sum.list", byMd5sum.out);
    dir.Write("tagged.list", tagged.out);
    dir.Write("mixed.list", "# a comment\n\nnot a digest line\r\n" +
                                byMd5sum.out.substr(0, byMd5sum.out.find('\n') + 1) +
                                "SHA1 (good) = 900150983cd24fb0d6963f7d28e17f72\n" + tagged.out +
                                "900150983CD24FB0D6963F7D28E17F72  good\n"  // digests match in either case
                                "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72 trailing\n"  // text after the digest
                                "900150983cd24fb0d6963f7d28e17f72 good\n");  // one blank: not after two
    // Every file matches, a line ends in CRLF and one line is no digest
    // line: only --strict fails it.
    dir.Write("strict.list", "900150983cd24fb0d6963f7d28e17f72  good\r\n"
                             "not a digest line\n"
                             "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72\r\n");
    // A NUL ends a listed name, as it ends a path, and a tagged line's digest;
    // an escaped name cannot hold one.
    using namespace std::string_literals;
    dir.Write("nul.list", "900150983cd24fb0d6963f7d28e17f72  good\0junk\n"
                          "MD5 (good\0junk) = 900150983cd24fb0d6963f7d28e17f72\n"
                          "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72\0junk\n"
                          "\\900150983cd24fb0d6963f7d28e17f72  good\0\\n\n"
                          "900150983cd24fb0d6963f7d28e17f72  \0good\n"s);
    dir.Write("garbage.list", "no digests\nhere\n");
    dir.Write("missing.list", "900150983cd24fb0d6963f7d28e17f72  nowhere\n");
    // The shortest line that is one (a digest, a blank, a name of one
    // character), and one character less.
    dir.Write("q", "abc");
    dir.Write("short.list", "900150983cd24fb0d6963f7d28e17f72 \n900150983cd24fb0d6963f7d28e17f72 q\n");
    // A path through a regular file (ENOTDIR) is not missing.
    dir.Write("notdir.list", "900150983cd24fb0d6963f7d28e17f72  good/x\n900150983cd24fb0d6963f7d28e17f72  nowhere\n"
                             "900150983cd24fb0d6963f7d28e17f72  good\n");
    std::filesystem::create_directory(dir.path() / "dir.list");
    dir.Write("changed", "after");
    std::filesystem::remove(dir.path() / "gone");

    const Result plain = Mdsum({"-a", "md5", "-c", "mdsum.list"});
    EXPECT_NE(plain.out.find("good: OK\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("changed: FAILED\ngone: FAILED open or read\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.status, 1);

    for (const char* list :
         {"mdsum.list", "md5sum.list", "tagged.list", "mixed.list", "strict.list", "nul.list", "garbage.list",
          "missing.list", "absent.list", "dir.list", "short.list", "notdir.list"}) {
        for (const Args& options : {Args{}, Args{"--quiet"}, Args{"--status"}, Args{"-w"}, Args{"--strict"},
                                    Args{"--ignore-missing"}, Args{"--quiet", "--ignore-missing", "--warn"},
                                    Args{"--warn", "--strict", "--status"}, Args{"--status", "--quiet"}}) {
            SCOPED_TRACE(list + (" " + testing::PrintToString(options)));
            const Result expected = Md5sum(Cat(Cat({"-c"}, options), {list}));
            const Result got = Mdsum(Cat(Cat({"-a", "md5", "-c"}, options), {list}));
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.err, AsMdsum(expected.err));
            EXPECT_EQ(got.status, expected.status);
        }
    }

    // A file that cannot be read is not missing either. Checked without
    // root's privileges, so that its permissions apply, by a copy of mdsum
    // (the build tree may be out of an unprivileged user's reach).
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    dir.Write("locked", "abc");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
    dir.Write("locked.list", "900150983cd24fb0d6963f7d28e17f72  locked\n900150983cd24fb0d6963f7d28e17f72  nowhere\n"
                             "900150983cd24fb0d6963f7d28e17f72  good\n");
    for (const Args& options : {Args{}, Args{"--ignore-missing"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Result expected = Md5sum(Cat(Cat({"-c"}, options), {"locked.list"}), "", true);
        ASSERT_NE(expected.err.find("locked: Permission denied"), std::string::npos) << expected.err;
        const Result got = RunProcess(Cat(Cat({(tools / "mdsum").string(), "-a", "md5", "-c"}, options), {"locked.list"}),
                                      dir.path(), "", true);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, expected.status);
    }

    // The list on standard input, and two lists in one run. A list on
    // standard input cannot name standard input.
    const std::string list = Slurp(dir.path() / "tagged.list");
    const std::string namingStdin = list + "900150983cd24fb0d6963f7d28e17f72  -\n";
    struct StdinCase {
        Args lists;
        const std::string& input;
    };
    for (const StdinCase& c : {StdinCase{{}, list}, StdinCase{{"-"}, list}, StdinCase{{"md5sum.list", "-"}, list},
                               StdinCase{{"-w", "-"}, namingStdin}}) {
        const Args& lists = c.lists;
        SCOPED_TRACE(testing::PrintToString(lists));
        const Result expected = Md5sum(Cat({"-c"}, lists), c.input);
        const Result got = Mdsum(Cat({"-a", "md5", "-c"}, lists), c.input);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, expected.status);
    }

    // Everything matches: exit status 0; MD2 lists check too.
    std::filesystem::remove(dir.path() / "changed");
    const Result md2List = Mdsum({"good", "new\nline"});
    const Result md2Check = Mdsum({"-c"}, md2List.out);
    EXPECT_EQ(md2Check.out, "good: OK\n\\new\\nline: OK\n");
    EXPECT_EQ(md2Check.status, 0) << md2Check.err;
}

TEST_F(MdsumTest, StandardInputPipesAndFifos)
{
    const std::string data = RandomBytes((300 << 10) + 7, 9);
    const Result piped = Mdsum({"-a", "md5"}, data);
    EXPECT_EQ(piped.out, OracleDigest(CryptoAPI::HASH_MD5, data) + "  -\n");
    EXPECT_EQ(piped.status, 0);

    dir.Write("abc", "abc");
    const Result mixed = Mdsum({"-a", "md4", "abc", "-", "abc"}, data);
    const std::string abc = OracleDigest(CryptoAPI::HASH_MD4, "abc") + "  abc\n";
    EXPECT_EQ(mixed.out, abc + OracleDigest(CryptoAPI::HASH_MD4, data) + "  -\n" + abc);

    EXPECT_EQ(Mdsum({}, "").out, OracleDigest(CryptoAPI::HASH_MD2, "") + "  -\n");

    // A FIFO is read to its end once its writer comes, as md5sum reads it.
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Opens as soon as mdsum reads, and never waits past mdsum's end.
        int fd = -1;
        while (!stop && (fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)) < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (fd < 0)
            return;
        ::fcntl(fd, F_SETFL, 0);
        for (std::size_t done = 0; done < data.size();) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
    });
    const Result fromFifo = Mdsum({"-a", "md5", "fifo"});
    stop = true;
    writer.join();
    EXPECT_EQ(fromFifo.out, OracleDigest(CryptoAPI::HASH_MD5, data) + "  fifo\n");
    EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
}

TEST_F(MdsumTest, ParallelJobsKeepTheOrderOfTheArguments)
{
    Args names;
    std::string list;
    for (std::uint32_t i = 0; i < 120; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i % 17 == 5) {
            names.push_back("missing " + std::to_string(i));  // errors keep their place too
            continue;
        }
        // Mostly small files, a few read in several ranges.
        const std::size_t size = i % 40 == 3 ? (3u << 20) + i : (i * 7919u) % 50000;
        dir.Write(name, RandomBytes(size, i));
        names.push_back(name);
    }
    std::filesystem::create_directory(dir.path() / "a dir");
    names.push_back("a dir");

    const Result serial = Mdsum(Cat({"-a", "md5", "-j", "1"}, names));
    const Result expected = Md5sum(names);
    EXPECT_EQ(serial.out, expected.out);
    EXPECT_EQ(serial.err, AsMdsum(expected.err));
    EXPECT_EQ(serial.status, 1);
    for (const char* jobs : {"8", "0"}) {
        SCOPED_TRACE(jobs);
        const Result parallel = Mdsum(Cat({"-a", "md5", "-j", jobs}, names));
        EXPECT_EQ(parallel.out, serial.out);
        EXPECT_EQ(parallel.err, serial.err);
        EXPECT_EQ(parallel.status, 1);
    }

    dir.Write("all.list", expected.out);
    dir.Write("f10", "changed");
    const Result checkExpected = Md5sum({"-c", "all.list"});
    const Result check = Mdsum({"-a", "md5", "-c", "-j", "8", "all.list"});
    EXPECT_EQ(check.out, checkExpected.out);
    EXPECT_EQ(check.err, AsMdsum(checkExpected.err));
    EXPECT_EQ(check.status, 1);
}

// -r walks a tree depth first, each directory's entries in byte order, and
// digests what find lists as files: regular files and links to them, behind
// links to directories only with -L. What cannot be walked is reported in
// md5sum's form and the walk goes on. Run without root's privileges so that
// the locked directory stays locked.
TEST_F(MdsumTest, RecursiveDigestsTheTreeFindLists)
{
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    namespace fs = std::filesystem;
    const fs::path tree = dir.path() / "tree";
    for (const char* sub : {"tree", "tree/a", "tree/a/deep", "tree/b", "tree/locked"})
        fs::create_directory(dir.path() / sub);
    // "a b" sorts before "a/..." as a whole path but after "a" as a name.
    WriteFiles({{"tree/a b", "1"},
                {"tree/a/x", RandomBytes(3000, 41)},
                {"tree/a/deep/new\nline", "2"},
                {"tree/a/deep/back\\slash", "3"},
                {"tree/b/Z", "4"},
                {"tree/b/z", RandomBytes(70000, 42)},
                {"tree/locked/secret", "5"}});
    fs::create_symlink("a b", tree / "link to file");
    fs::create_symlink("b", tree / "link to dir");
    fs::create_symlink("..", tree / "a" / "up");  // a loop, once links are followed
    fs::create_symlink("nowhere", tree / "dangling");
    fs::create_directory_symlink("tree", dir.path() / "tlink");
    ASSERT_EQ(::mkfifo((tree / "b" / "fifo").c_str(), 0644), 0);  // passed over: no writer would come
    fs::permissions(tree / "locked", fs::perms::none);
    struct Restore {
        fs::path locked;
        ~Restore() { fs::permissions(locked, fs::perms(0755)); }
    } restore{tree / "locked"};

    // find's files, in the walk's order: name by name, each compared as bytes.
    const auto byComponents = [](const std::string& l, const std::string& r) {
        std::size_t i = 0, j = 0;
        for (;;) {
            const std::size_t li = l.find('/', i), rj = r.find('/', j);
            const int c = l.compare(i, li - i, r, j, rj - j);
            if (c != 0 || li == std::string::npos || rj == std::string::npos)
                return c != 0 ? c < 0 : li == std::string::npos && rj != std::string::npos;
            i = li + 1;
            j = rj + 1;
        }
    };
    const Args roots = {"tree", "tlink/"};
    for (const bool follow : {false, true}) {
        Args findArgs = {"find", follow ? "-L" : "-H"};
        findArgs.insert(findArgs.end(), roots.begin(), roots.end());
        findArgs = Cat(findArgs, follow ? Args{"-type", "f", "-print0"}
                                        : Args{"(", "-type", "f", "-o", "-xtype", "f", ")", "-print0"});
        const Result found = RunProcess(findArgs, dir.path(), "", true);
        Args files;
        std::string expectedErr;
        for (const std::string& root : roots) {
            Args under;
            std::istringstream names(found.out);
            for (std::string name; std::getline(names, name, '\0');)
                if (name.rfind(root.back() == '/' ? root : root + "/", 0) == 0)
                    under.push_back(name);
            std::sort(under.begin(), under.end(), byComponents);
            files.insert(files.end(), under.begin(), under.end());
            const std::string prefix = root.back() == '/' ? root : root + "/";
            if (follow)
                expectedErr += "mdsum: " + prefix + "a/up: file system loop detected (the same directory as '" +
                               root + "')\n";
            expectedErr += "mdsum: " + prefix + "dangling: No such file or directory\n";
            expectedErr += "mdsum: " + prefix + "locked: Permission denied\n";
        }
        ASSERT_EQ(files.size(), follow ? 18u : 14u) << found.out;
        const Result expected = Md5sum(files, "", true);
        ASSERT_EQ(expected.status, 0) << expected.err;
        std::string md2At1;
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(follow ? "-L " : "") + "-j " + jobs);
            Args args = {(tools / "mdsum").string(), "-r", "-j", jobs};
            if (follow)
                args.push_back("-L");
            const Result got = RunProcess(Cat(Cat(args, {"-a", "md5"}), roots), dir.path(), "", true);
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.err, expectedErr);
            EXPECT_EQ(got.status, 1);
            // The lanes' path gives the same order at every -j.
            const Result md2 = RunProcess(Cat(Cat(args, {"--recursive"}), roots), dir.path(), "", true);
            EXPECT_EQ(md2.err, expectedErr);
            if (md2At1.empty())
                md2At1 = md2.out;
            EXPECT_EQ(md2.out, md2At1);
            EXPECT_EQ(std::count(md2.out.begin(), md2.out.end(), '\n'), std::count(got.out.begin(), got.out.end(), '\n'));
        }
    }
}

// Every failure names its file in md5sum's words, and the rest are digested.
// Run without root's privileges so that a file's permissions apply.
TEST_F(MdsumTest, FailuresNameTheFileAndTheRestGoOn)
{
    // The build tree may be out of an unprivileged user's reach: run copies.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    std::filesystem::copy_file(MD2_PLUGIN_PATH, tools / "MD2.so");
    auto unprivileged = [&](const Args& args, void (*inChild)(int) = nullptr) {
        return RunProcess(Cat({(tools / "mdsum").string()}, args), dir.path(), "", true, inChild);
    };

    WriteFiles({{"ok", "abc"}, {"locked", "secret"}, {"ok too", "def"}});
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
    std::filesystem::create_directory(dir.path() / "sub dir");
    // Missing names that md5sum quotes in each of its ways, in the C locale.
    const Args names = {"ok",        "no such file",   "locked",        "sub dir",     "it's gone", "it's $HOME",
                        "new\nline", "tab\tand \x01", "caf\xc3\xa9", "'\n", "a\n'b", "ok too"};

    const Result expected = Md5sum(names, "", true);
    ASSERT_NE(expected.err.find("Permission denied"), std::string::npos) << expected.err;
    ASSERT_NE(expected.err.find("Is a directory"), std::string::npos) << expected.err;
    for (const Args& path : {Args{"-a", "md5"}, Args{"-a", "md5", "-j", "4"}}) {
        SCOPED_TRACE(testing::PrintToString(path));
        const Result got = unprivileged(Cat(path, names));
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }
    // In one stream (2>&1), each message comes after the lines before it,
    // as md5sum's do, in digest and in check mode.
    dir.Write("ok.list", expected.out + "00000000000000000000000000000000  no such file\n" +
                             "00000000000000000000000000000000  ok\n" + expected.out);
    for (const Args& args : {names, Args{"-c", "ok.list"}}) {
        const Result oneStream = Md5sum(args, "", true, ErrOntoOut);
        for (const Args& path : {Args{"-a", "md5"}, Args{"-a", "md5", "-j", "4"}}) {
            SCOPED_TRACE(testing::PrintToString(path) + " 2>&1 " + args[0]);
            const Result got = unprivileged(Cat(path, args), ErrOntoOut);
            EXPECT_EQ(got.out, AsMdsum(oneStream.out));
            EXPECT_EQ(got.status, 1);
        }
    }
    // The plug-in only says that it failed; mdsum finds out why.
    const Result plugin = unprivileged(Cat({"--plugin", (tools / "MD2.so").string()}, names));
    EXPECT_EQ(plugin.err, AsMdsum(expected.err));
    EXPECT_EQ(plugin.status, 1);
}

// Many files are read several at once, through the lanes of the machine's
// best kernel; whatever they are read with, the output is exactly that of
// mdsum run on each file alone, failures and standard input in their places,
// in digest and in check mode, serial and with jobs, for every algorithm.
// More files than the widest kernel has lanes, so that lanes free and take
// the next.
class MdsumManyFiles : public MdsumTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(MdsumManyFiles, IsEachFileOnItsOwn)
{
    const std::int32_t id = GetParam();
    std::string algorithm = testsupport::AlgorithmName(id);
    for (char& c : algorithm)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    const std::string input = RandomBytes(70000, 30);
    auto run = [&](const Args& args) {
        return RunProcess(Cat({(tools / "mdsum").string(), "-a", algorithm}, args), dir.path(), input, true);
    };

    struct File {
        std::string name;
        std::int64_t size;  // -1: not a file that can be read
    };
    const std::size_t kRead = 128u << 10;  // the size of one read
    const File files[] = {{"s0", 0},         {"s1", 1},          {"s4097", 4097},      {"missing", -1},
                          {"s15", 15},       {"s16", 16},        {"s17", 17},          {"a dir", -1},
                          {"s4095", 4095},   {"s4096", 4096},    {"-", -1},            {"read-1", kRead - 1},
                          {"read", kRead},   {"read+1", kRead + 1}, {"locked", -1},    {"big", 2 * kRead + 3},
                          {"s31", 31},       {"s33", 33},        {"s1000", 1000},      {"s4", 4}};
    std::vector<File> all(std::begin(files), std::end(files));
    for (std::int64_t i = 0; i < 60; ++i)  // block sizes 16 and 64 and around them
        all.push_back({"n" + std::to_string(i), (i * 37) % 300});
    Args names;
    std::string oracle;
    for (const File& f : all) {
        names.push_back(f.name);
        if (f.size < 0)
            continue;
        const std::string bytes = RandomBytes(static_cast<std::size_t>(f.size), static_cast<std::uint32_t>(f.size));
        dir.Write(f.name, bytes);
        oracle += OracleDigest(id, bytes) + "  " + f.name + "\n";
    }
    std::filesystem::create_directory(dir.path() / "a dir");
    dir.Write("locked", "secret");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);

    Result alone;
    std::string list;
    for (const std::string& name : names) {
        const Result one = run({name});
        alone.out += one.out;
        alone.err += one.err;
        alone.status = std::max(alone.status, one.status);
        list += one.status == 0 ? one.out : std::string(32, '0') + "  " + name + "\n";
    }
    ASSERT_EQ(alone.status, 1);
    ASSERT_NE(alone.err.find("locked: Permission denied"), std::string::npos) << "runs as root: " << alone.err;
    std::string outOfFiles;  // the lines of files, without standard input's
    {
        std::istringstream lines(alone.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.ends_with("  -"))
                outOfFiles += line + "\n";
    }
    EXPECT_EQ(outOfFiles, oracle);

    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Result together = run(Cat({"-j", jobs}, names));
        EXPECT_EQ(together.out, alone.out);
        EXPECT_EQ(together.err, alone.err);
        EXPECT_EQ(together.status, 1);
    }

    // One file changed since the list was written: its check fails, the rest still match.
    dir.Write("mixed.list", list);
    dir.Write("s17", RandomBytes(17, 99));
    Result checkAlone;
    std::istringstream listLines(list);
    for (std::string line; std::getline(listLines, line);) {
        dir.Write("one.list", line + "\n");
        const Result one = run({"-c", "one.list"});
        checkAlone.out += one.out;
        // Per file, what it says of that file; the counts come once, at the end.
        std::istringstream errLines(one.err);
        for (std::string e; std::getline(errLines, e);)
            if (e.find("WARNING: ") == std::string::npos)
                checkAlone.err += e + "\n";
    }
    checkAlone.err += "mdsum: WARNING: 3 listed files could not be read\n"
                      "mdsum: WARNING: 1 computed checksum did NOT match\n";

    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Result check = run({"-c", "-j", jobs, "mixed.list"});
        EXPECT_EQ(check.out, checkAlone.out);
        EXPECT_EQ(check.err, checkAlone.err);
        EXPECT_EQ(check.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, MdsumManyFiles,
                         testing::Values(CryptoAPI::HASH_MD2, CryptoAPI::HASH_MD4, CryptoAPI::HASH_MD5),
                         [](const testing::TestParamInfo<std::int32_t>& param) {
                             return std::string(testsupport::AlgorithmName(param.param));
                         });

// Something appends to a file all the time that mdsum reads it: the digest
// covers only the length found first, so it is an error, on every path:
// one file after another, through the lanes (beside four others), and with
// several algorithms, file by file and through the lanes.
TEST_F(MdsumTest, AFileThatChangesSizeWhileReadIsAnError)
{
    struct Case {
        Args options;
        std::size_t size;
        int steady;  // files read beside it
    };
    for (const Case& c : {Case{{"-a", "md5"}, (3u << 20) + 5, 1}, Case{{}, 300000, 1},
                          Case{{"--plugin", MD2_PLUGIN_PATH}, 300000, 1}, Case{{"-a", "md5"}, (3u << 20) + 5, 4},
                          Case{{}, 300000, 4}, Case{{"-a", "md2,md5"}, 300000, 1}, Case{{"-a", "md2,md5"}, 300000, 4}}) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " beside " + std::to_string(c.steady));
        const std::string growing = dir.Write("growing", RandomBytes(c.size, 10));
        Args names = {"growing"};
        for (int i = 0; i < c.steady; ++i)
            names.push_back(dir.Write("steady" + std::to_string(i), "abc" + std::to_string(i)));
        std::atomic<bool> stop{false};
        std::thread appender([&] {
            const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
            while (!stop) {
                if (::write(fd, "+", 1) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
        });
        const Result got = Mdsum(Cat(c.options, names));
        stop = true;
        appender.join();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err.rfind("mdsum: growing: file changed size while it was read (", 0), 0u)
            << got.err;
        for (int i = 0; i < c.steady; ++i)
            EXPECT_NE(got.out.find("steady" + std::to_string(i)), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find("growing"), std::string::npos);
    }
}

// md5sum's exact two lines and status 1; mdsum's own options say what was
// wrong in the same two lines.
TEST_F(MdsumTest, UsageErrorsHelpAndVersion)
{
    dir.Write("a", "abc");
    const auto asMdsum = [](std::string err) {
        const std::string from = "'md5sum --help'";
        if (const std::size_t at = err.find(from); at != std::string::npos)
            err.replace(at, from.size(), "'mdsum --help'");
        return AsMdsum(err);
    };
    for (const Args& args : {Args{"-x"}, Args{"--bogus", "a"}, Args{"-/"}, Args{"--help=x"}, Args{"--tag", "--check"},
                             Args{"--tag", "--text"}, Args{"--text", "--ignore-missing", "a"}, Args{"-z", "-c"},
                             Args{"--quiet", "a"}, Args{"-c", "--tag", "a"}, Args{"--tag", "-b", "-t", "a"},
                             Args{"-z", "--tag", "-c", "a"}, Args{"-z", "-b", "-c", "a"},
                             Args{"--tag", "-t", "--ignore-missing", "a"}, Args{"--strict", "-w", "a"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = Md5sum(args);
        const Result got = Mdsum(args);
        ASSERT_EQ(expected.status, 1);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, asMdsum(expected.err));
    }
    // Text mode after the last --tag or -b is refused; before them it is not.
    for (const Args& args : {Args{"-t", "--tag", "a"}, Args{"--tag", "-t", "-b", "a"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = Md5sum(args);
        const Result got = Mdsum(Cat({"-a", "md5"}, args));
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
    }
    const std::string hint = "Try 'mdsum --help' for more information.\n";
    struct Own {
        Args args;
        std::string message;
    };
    for (const Own& c : {Own{{"-j", "x", "a"}, "invalid number of jobs: 'x'"},
                         Own{{"-j", "-1", "a"}, "invalid number of jobs: '-1'"},
                         Own{{"--jobs=", "a"}, "invalid number of jobs: ''"},
                         Own{{"-a", "sha1", "a"}, "invalid algorithm 'sha1' (use md2, md4 or md5)"},
                         Own{{"-a"}, "option requires an argument -- 'a'"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Mdsum(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mdsum: " + c.message + "\n" + hint);
    }
    const Result help = Mdsum({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: mdsum [OPTION]... [FILE]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--jobs"), std::string::npos);
    EXPECT_EQ(help.out.find("Report bugs"), std::string::npos);  // the project has no such address
    const Result version = Mdsum({"--version", "a"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out,
                                 std::regex("mdsum \\(velkin_md2\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                            "Copyright \\(C\\) [0-9]{4} [^\n]+\n"
                                            "License MIT: <https://opensource\\.org/licenses/MIT>\\.\n"
                                            "This is free software: you are free to change and redistribute it\\.\n"
                                            "There is NO WARRANTY, to the extent permitted by law\\.\n")))
        << version.out;

    // GNU option order: options after file names, and "--" ending them.
    dir.Write("-j", "dash");
    EXPECT_EQ(Mdsum({"a", "-a", "md5", "--", "-j"}).out,
              "900150983cd24fb0d6963f7d28e17f72  a\n" + OracleDigest(CryptoAPI::HASH_MD5, "dash") + "  -j\n");
}

// On a terminal, a file that takes more than a second shows a progress
// line on stderr, which is gone again before the result.
TEST_F(MdsumTest, ProgressLineOnATerminal)
{
    const std::string data = RandomBytes(4u << 20, 11);
    dir.Write("big", data);
    dir.Write("small", "abc");
    const std::string outPath = (dir.path() / "out").string();
    const std::string cwd = dir.path().string();

    // One file alone, and one read beside another.
    for (const Args& names : {Args{"big"}, Args{"big", "small"}}) {
        SCOPED_TRACE(testing::PrintToString(names));
        std::vector<char*> argv{const_cast<char*>(MDSUM_PATH)};
        for (const std::string& name : names)
            argv.push_back(const_cast<char*>(name.c_str()));
        argv.push_back(nullptr);
        int master = -1;
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            ::execv(MDSUM_PATH, argv.data());
            ::_exit(127);
        }
        std::string terminal;
        for (;;) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;  // EIO once the child has gone
            terminal.append(buffer, static_cast<std::size_t>(n));
        }
        int raw = 0;
        ::waitpid(pid, &raw, 0);
        ::close(master);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        EXPECT_EQ(WEXITSTATUS(raw), 0);
        std::string expected = OracleDigest(CryptoAPI::HASH_MD2, data) + "  big\n";
        if (names.size() > 1)
            expected += OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  small\n";
        EXPECT_EQ(Slurp(outPath), expected);
        if (seconds < 1.5) {
            std::cout << "digested in " << seconds << " s, too fast for a progress line\n";
            continue;
        }
        EXPECT_NE(terminal.find("\rmdsum: big: "), std::string::npos) << testing::PrintToString(terminal);
        EXPECT_NE(terminal.find(" of 4.0 MiB ("), std::string::npos) << testing::PrintToString(terminal);
        EXPECT_NE(terminal.find(" left"), std::string::npos) << testing::PrintToString(terminal);
        const std::string erase = "\r\033[K";
        ASSERT_GE(terminal.size(), erase.size());
        EXPECT_EQ(terminal.substr(terminal.size() - erase.size()), erase) << testing::PrintToString(terminal);
    }
}

// cmake --install lays out bin/, the plug-in's own directory under
// lib/<multiarch>/ and share/man/man1/; the installed mdsum, with no plug-in
// beside it, finds the installed one by its bare name, also once the tree is
// moved elsewhere.
TEST_F(MdsumTest, InstallLayoutWorks)
{
    const std::filesystem::path prefix = dir.path() / "prefix";
    const Result install =
        RunProcess({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.string()}, dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::filesystem::path mdsum = std::filesystem::path(INSTALL_BINDIR) / "mdsum";
    const std::filesystem::path plugin = std::filesystem::path(INSTALL_PLUGINDIR) / "MD2.so";
    const std::filesystem::path man = std::filesystem::path(INSTALL_MANDIR) / "man1/mdsum.1.gz";
    for (const std::filesystem::path& file : {mdsum, plugin, man})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
    EXPECT_FALSE(std::filesystem::exists(prefix / INSTALL_BINDIR / "MD2.so"));

    dir.Write("abc", "abc");
    const std::filesystem::path moved = dir.path() / "moved tree";
    std::filesystem::rename(prefix, moved);
    const Result installed = RunProcess({(moved / mdsum).string(), "--plugin", "MD2.so", "abc"}, dir.path());
    EXPECT_EQ(installed.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(installed.status, 0) << installed.err;

    const Result page = RunProcess(
        {"sh", "-c", "gzip -dc \"$1\" | groff -man -Tascii -P-cbou -ww", "sh", (moved / man).string()}, dir.path());
    if (page.status == 127)
        GTEST_SKIP() << "no groff to render the manual page with";
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("--jobs"), std::string::npos);
    EXPECT_EQ(page.err, "");
}

// A failing stdout ends mdsum with md5sum's status: a write error on
// stderr, or quietly by SIGPIPE into a pipe nobody reads.
TEST_F(MdsumTest, OutputThatFailsEndsMdsumAsItEndsMd5sum)
{
    dir.Write("a", "abc");
    dir.Write("a.list", "900150983cd24fb0d6963f7d28e17f72  a\n");
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    int broken[2];
    ASSERT_EQ(::pipe2(broken, O_CLOEXEC), 0);
    ::close(broken[0]);  // no reader from the start: the first write fails
    struct Fault {
        const char* name;
        void (*setup)(int);
        int arg;
        std::string err;
        int status;
    };
    for (const Fault& f : {Fault{"/dev/full", OntoStdout, full, "mdsum: write error: No space left on device\n", 1},
                           Fault{"closed", CloseDescriptor, STDOUT_FILENO, "mdsum: write error: Bad file descriptor\n", 1},
                           Fault{"broken pipe", OntoStdout, broken[1], "", 128 + SIGPIPE}}) {
        for (const Args& args : {Args{"a"}, Args{"-c", "a.list"}, Args{"--help"}, Args{"--version"}}) {
            SCOPED_TRACE(f.name + (" " + testing::PrintToString(args)));
            const Result expected = Md5sum(args, "", false, f.setup, f.arg);
            const Result got = Mdsum(Cat({"-a", "md5"}, args), "", false, f.setup, f.arg);
            EXPECT_EQ(expected.status, f.status);
            EXPECT_EQ(got.status, f.status);
            EXPECT_EQ(got.err, f.err);
            // md5sum 9.1 leaves the reason out when a buffered write failed.
            EXPECT_EQ(expected.err.empty(), f.err.empty()) << expected.err;
            EXPECT_EQ(expected.err.rfind(f.err.empty() ? "" : "md5sum: write error", 0), 0u) << expected.err;
        }
    }
    ::close(full);
    ::close(broken[1]);
}

// Standard output a pipe that its reader left non-blocking, and read only
// after a pause: mdsum waits while the pipe is full, and loses nothing.
TEST_F(MdsumTest, ANonBlockingOutputPipeLosesNothing)
{
    dir.Write("f", "abc");
    const Args names(5000, "f");  // more output than a pipe holds
    const Result expected = Mdsum(Cat({"-a", "md5"}, names));
    ASSERT_GT(expected.out.size(), std::size_t{1} << 17);
    for (const Args& args : {Args{}, Args{"-j", "2"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
        std::vector<std::string> argv = Cat(Cat({MDSUM_PATH, "-a", "md5"}, args), names);
        std::vector<char*> raw;
        for (std::string& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        const std::string cwd = dir.path().string(), errPath = (dir.path() / "err").string();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (err < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err, 2) < 0 || ::chdir(cwd.c_str()) != 0)
                ::_exit(126);
            ::execv(raw[0], raw.data());
            ::_exit(127);
        }
        ::close(out[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the pipe fills meanwhile
        std::string got;
        char buffer[4096];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(out[0]);
        EXPECT_EQ(WaitFor(pid, std::chrono::seconds(30)), 0) << Slurp(errPath);
        EXPECT_EQ(Slurp(errPath), "");
        EXPECT_EQ(got, expected.out);
    }
}

// A list checks line by line as it arrives: the first result comes before
// the list's second line is sent, and an endless list into `head -n1` ends.
TEST_F(MdsumTest, CheckModeStreamsItsList)
{
    std::signal(SIGPIPE, SIG_IGN);  // the test's own writes into a child that has gone
    dir.Write("a", "abc");
    const std::string line = "900150983cd24fb0d6963f7d28e17f72  a\n";
    const std::string errPath = (dir.path() / "err").string();
    for (const Args& tool : {Args{"md5sum", "-c"}, Args{MDSUM_PATH, "-a", "md5", "-c"},
                             Args{MDSUM_PATH, "-a", "md5", "-c", "-j", "2"}}) {
        SCOPED_TRACE(testing::PrintToString(tool));
        Child slow = Spawn(tool, dir.path(), errPath);
        ASSERT_EQ(::write(slow.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_EQ(ReadLine(slow.out, std::chrono::seconds(10)), "a: OK\n");
        ASSERT_EQ(::write(slow.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(slow.in);
        EXPECT_EQ(ReadLine(slow.out, std::chrono::seconds(10)), "a: OK\n");
        ::close(slow.out);
        EXPECT_EQ(WaitFor(slow.pid, std::chrono::seconds(10)), 0);

        Child endless = Spawn(tool, dir.path(), errPath);
        std::thread feeder([&] {
            std::string lines;
            for (int i = 0; i < 100; ++i)
                lines += line;
            while (::write(endless.in, lines.data(), lines.size()) > 0) {
            }
            ::close(endless.in);
        });
        EXPECT_EQ(ReadLine(endless.out, std::chrono::seconds(10)), "a: OK\n");
        ::close(endless.out);  // as head does after its line
        EXPECT_EQ(WaitFor(endless.pid, std::chrono::seconds(10)), 128 + SIGPIPE);
        feeder.join();
        EXPECT_EQ(Slurp(errPath), "");
    }
}

// Files whose size is no guide to their bytes give the digest of what they
// yield; a directory named on the command line or in a list is an error.
TEST_F(MdsumTest, SpecialFilesGiveTheDigestOfWhatTheyYield)
{
    dir.Write("empty", "");
    std::filesystem::create_directory(dir.path() / "sub");
    Args names = {"empty", "sub"};
    // procfs: size 0 with content; sysfs: a page's size with less content.
    for (const char* special : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"})
        if (std::filesystem::exists(special))
            names.push_back(special);
    const Result expected = Md5sum(names);
    const Result got = Mdsum(Cat({"-a", "md5"}, names));
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, AsMdsum(expected.err));
    EXPECT_EQ(got.status, 1);

    std::string list = expected.out + "d41d8cd98f00b204e9800998ecf8427e  sub\n";
    dir.Write("special.list", list);
    const Result checkExpected = Md5sum({"-c", "special.list"});
    const Result check = Mdsum({"-a", "md5", "-c", "special.list"});
    EXPECT_EQ(check.out, checkExpected.out);
    EXPECT_EQ(check.err, AsMdsum(checkExpected.err));
    EXPECT_EQ(check.status, checkExpected.status);
}

// The open file is what is digested: unlinked while read, it still has its
// digest; truncated while read, it has none.
TEST_F(MdsumTest, AFileUnlinkedWhileReadIsDigestedAndATruncatedOneIsNot)
{
    const std::string data = RandomBytes(4u << 20, 12);
    const std::string errPath = (dir.path() / "err").string();
    for (const bool unlink : {true, false}) {
        SCOPED_TRACE(unlink ? "unlinked" : "truncated");
        const std::string path = dir.Write("victim", data);
        Child child = Spawn({MDSUM_PATH, "victim"}, dir.path(), errPath);
        ::close(child.in);
        // Once mdsum holds the file open, pull it away.
        bool seen = false;
        const std::string fds = "/proc/" + std::to_string(child.pid) + "/fd";
        for (int tries = 0; tries < 2000 && !seen; ++tries) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
                seen = seen || std::filesystem::read_symlink(fd.path(), ec) == path;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (seen) {
            ASSERT_EQ(unlink ? ::unlink(path.c_str()) : ::truncate(path.c_str(), 1000), 0);
        }
        std::string out;
        for (std::string part; !(part = ReadLine(child.out, std::chrono::seconds(60))).empty();)
            out += part;
        ::close(child.out);
        const int status = WaitFor(child.pid, std::chrono::seconds(60));
        if (!seen)
            GTEST_SKIP() << "mdsum was done before the file could be pulled away";
        if (unlink) {
            EXPECT_EQ(out, OracleDigest(CryptoAPI::HASH_MD2, data) + "  victim\n");
            EXPECT_EQ(status, 0) << Slurp(errPath);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(Slurp(errPath).rfind("mdsum: victim: file changed size while it was read (4194304 bytes, then ",
                                           0),
                      0u)
                << Slurp(errPath);
            EXPECT_EQ(status, 1);
        }
        std::filesystem::remove(path);
    }
}

// Two processes writing into one pipe: each line arrives whole, in every form.
TEST_F(MdsumTest, OutputLinesAreNeverSplitBetweenProcesses)
{
    const std::string longName(120, 'n');
    std::filesystem::create_directory(dir.path() / "d");
    for (int i = 0; i < 600; ++i)
        dir.Write("d/" + longName + std::to_string(i), std::to_string(i));
    const std::regex plain("[0-9a-f]{32}  d/n{120}[0-9]+");
    const std::regex tagged("MD5 \\(d/n{120}[0-9]+\\) = [0-9a-f]{32}");
    const std::regex report("d/n{120}[0-9]+: FAILED");
    dir.Write("wrong.list", [&] {
        std::string list;
        for (int i = 0; i < 600; ++i)
            list += std::string(32, '0') + "  d/" + longName + std::to_string(i) + "\n";
        return list;
    }());
    struct Form {
        std::string command;
        const std::regex& line;
    };
    const std::string mdsum = MDSUM_PATH;
    for (const Form& form : {Form{"find d d d -type f | xargs -n500 -P2 " + mdsum + " -a md5", plain},
                             Form{"find d d d -type f | xargs -n500 -P2 " + mdsum + " -a md5 --tag -j 2", tagged},
                             Form{"for i in 1 2 3; do " + mdsum + " -a md5 -c wrong.list & done; wait", report}}) {
        SCOPED_TRACE(form.command);
        for (int run = 0; run < 5; ++run) {
            const Result r = RunProcess({"sh", "-c", form.command + " 2>/dev/null"}, dir.path());
            std::istringstream lines(r.out);
            std::size_t count = 0, bad = 0;
            for (std::string line; std::getline(lines, line); ++count)
                bad += std::regex_match(line, form.line) ? 0u : 1u;
            EXPECT_EQ(bad, 0u) << r.out;
            EXPECT_EQ(count, 1800u);
        }
    }
}

// Standard output goes out in whole lines, at most PIPE_BUF bytes per write,
// so that processes sharing a pipe never split each other's lines: strace
// records the size of every write to descriptor 1.
TEST_F(MdsumTest, EveryWriteIsWholeLinesOfAtMostPipeBuf)
{
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    Args names;
    std::string list;
    for (int i = 0; i < 70; ++i) {
        names.push_back(std::string(150, 'n') + std::to_string(i));
        dir.Write(names.back(), std::to_string(i));
        list += std::string(32, '0') + "  " + names.back() + "\n";
    }
    dir.Write("wrong.list", list);
    const std::string trace = (dir.path() / "trace").string();
    const std::regex write(R"(^(?:[0-9]+ +)?write\(1, .*, ([0-9]+)\) += ([0-9]+)$)");  // -f: after a pid
    for (const Args& args : {names, Cat({"--tag"}, names), Args{"-c", "wrong.list"}}) {
        SCOPED_TRACE(args[0].substr(0, 10));
        const Result got = RunProcess(Cat({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-f", "-qq", "-s", "0",
                                           "-e", "trace=write", "-o", trace, MDSUM_PATH, "-a", "md5"},
                                          args),
                                      dir.path());
        ASSERT_GT(got.out.size(), 2u * PIPE_BUF);
        std::istringstream calls(Slurp(trace));
        std::size_t written = 0, writes = 0;
        for (std::string call; std::getline(calls, call);) {
            std::smatch m;
            if (!std::regex_match(call, m, write))
                continue;
            const std::size_t asked = std::stoul(m[1]), done = std::stoul(m[2]);
            EXPECT_EQ(done, asked) << call;
            EXPECT_LE(asked, std::size_t{PIPE_BUF}) << call;
            written += done;
            ++writes;
            ASSERT_LE(written, got.out.size()) << call;
            EXPECT_EQ(got.out[written - 1], '\n') << "a write ends inside a line: " << call;
        }
        EXPECT_EQ(written, got.out.size());
        EXPECT_GE(writes, 3u);
    }
}

// A file that fits one read takes one: its buffer is its size and one
// byte, so the short read that reaches its size is its end. strace counts
// the reads of the file, read alone and through the lanes (beside seven
// others).
TEST_F(MdsumTest, AFileThatFitsOneReadTakesOne)
{
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    Args others;
    for (int i = 0; i < 7; ++i)
        others.push_back(dir.Write("other" + std::to_string(i), RandomBytes(100, 70 + static_cast<std::uint32_t>(i))));
    const std::string trace = (dir.path() / "trace").string();
    const std::size_t kRead = 128u << 10;  // the size of one read
    struct Case {
        std::size_t size;
        std::size_t reads;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{4096, 1}, Case{kRead - 1, 1}, Case{kRead, 2}}) {
        const std::string path = dir.Write("f", RandomBytes(c.size, 71));
        for (const Args& names : {Args{"f"}, Cat({"f"}, others)}) {
            SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(names.size()) + " files");
            const Result got = RunProcess(Cat({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", trace, "-P",
                                               path, "-e", "trace=read,pread64,readv,preadv", MDSUM_PATH, "-a", "md5"},
                                              names),
                                          dir.path());
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_EQ(got.out.substr(0, 32), OracleDigest(CryptoAPI::HASH_MD5, RandomBytes(c.size, 71)));
            std::istringstream calls(Slurp(trace));
            std::size_t reads = 0;
            for (std::string call; std::getline(calls, call);)
                reads += call.starts_with("read(") || call.starts_with("pread64(") || call.starts_with("readv(") ||
                                 call.starts_with("preadv(")
                             ? 1u
                             : 0u;
            EXPECT_EQ(reads, c.reads) << Slurp(trace);
        }
    }
}

// A read that fails is reported with the system's reason, as md5sum reports
// it. strace injects the failure, and sees the read because -j 1 reads on
// the process's one thread.
TEST_F(MdsumTest, AFailedReadGivesItsReason)
{
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string path = dir.Write("f", RandomBytes(1000, 13));
    dir.Write("f.list", OracleDigest(CryptoAPI::HASH_MD5, RandomBytes(1000, 13)) + "  f\n");
    // LeakSanitizer cannot run under ptrace.
    const Args inject = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null", "-P", path,
                         "-e", "inject=read:error=EIO"};
    for (const Args& args : {Args{"f"}, Args{"-c", "f.list"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = RunProcess(Cat(Cat(inject, {"md5sum"}), args), dir.path());
        const Result got = RunProcess(Cat(Cat(inject, {MDSUM_PATH, "-a", "md5"}), args), dir.path());
        ASSERT_NE(expected.err.find("f: Input/output error"), std::string::npos) << expected.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }

    // A directory is opened and read as what was named: the read's own
    // error is what md5sum reports, not a refusal before reading.
    const std::string sub = (dir.path() / "sub").string();
    std::filesystem::create_directory(sub);
    const Args injectDir = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null", "-P", sub,
                            "-e", "inject=read:error=EIO"};
    const Result dirExpected = RunProcess(Cat(injectDir, {"md5sum", "f", "sub"}), dir.path());
    ASSERT_EQ(dirExpected.err, "md5sum: sub: Input/output error\n");
    const Result dirGot = RunProcess(Cat(injectDir, {MDSUM_PATH, "-a", "md5", "f", "sub"}), dir.path());
    EXPECT_EQ(dirGot.out, dirExpected.out);
    EXPECT_EQ(dirGot.err, AsMdsum(dirExpected.err));
    EXPECT_EQ(dirGot.status, 1);

    // MD2 reads f and g on the one thread that strace traces: only f fails.
    const std::string other = RandomBytes(5000, 14);
    dir.Write("g", other);
    const std::string g = OracleDigest(CryptoAPI::HASH_MD2, other);
    dir.Write("fg.list", std::string(32, '0') + "  f\n" + g + "  g\n");
    struct Case {
        Args args;
        std::string out;
    };
    for (const Case& c : {Case{{"f", "g"}, g + "  g\n"}, Case{{"-c", "fg.list"}, "f: FAILED open or read\ng: OK\n"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result got = RunProcess(Cat(Cat(inject, {MDSUM_PATH, "-a", "md2"}), c.args), dir.path());
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err.rfind("mdsum: f: Input/output error\n", 0), 0u) << got.err;
        EXPECT_EQ(got.status, 1);
    }
}

// A run stopped while it waits on a FIFO's open has written every line
// finished before: nothing is held back while mdsum may wait without end.
TEST_F(MdsumTest, EveryFinishedLineIsOutBeforeAWaitOnAStream)
{
    WriteFiles({{"a", "abc"}, {"b", RandomBytes(5000, 51)}});
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0644), 0);  // no writer ever comes
    dir.Write("list", OracleDigest(CryptoAPI::HASH_MD5, "abc") + "  a\n" + std::string(32, '0') + "  b\n" +
                          std::string(32, '0') + "  fifo\n");
    const std::string errPath = (dir.path() / "err").string();
    struct Case {
        Args args;
        std::string first, second;
    };
    const std::string a = OracleDigest(CryptoAPI::HASH_MD5, "abc") + "  a\n";
    const std::string b = OracleDigest(CryptoAPI::HASH_MD5, RandomBytes(5000, 51)) + "  b\n";
    for (const Case& c : {Case{{"a", "b", "fifo"}, a, b}, Case{{"-j", "4", "a", "b", "fifo"}, a, b},
                          Case{{"-c", "list"}, "a: OK\n", "b: FAILED\n"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Child child = Spawn(Cat({MDSUM_PATH, "-a", "md5"}, c.args), dir.path(), errPath);
        ::close(child.in);
        EXPECT_EQ(ReadLine(child.out, std::chrono::seconds(10)), c.first);
        EXPECT_EQ(ReadLine(child.out, std::chrono::seconds(10)), c.second);
        ::kill(child.pid, SIGTERM);
        EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(10)), 128 + SIGTERM);
        ::close(child.out);
    }
}

// Standard input, or a FIFO, named twice with -j 2: read whole for the first
// name and found empty for the second, as md5sum reads them.
TEST_F(MdsumTest, OneStreamUnderTwoNamesIsReadOnce)
{
    const std::string data = RandomBytes(3u << 20, 14);
    for (const Args& names : {Args{"/dev/stdin", "/dev/stdin"}, Args{"-", "/dev/stdin"}, Args{"/dev/stdin", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(names));
        const Result expected = Md5sum(names, data);
        const Result got = Mdsum(Cat({"-a", "md5", "-j", "2"}, names), data);
        ASSERT_EQ(expected.out, OracleDigest(CryptoAPI::HASH_MD5, data) + "  " + names[0] + "\n" +
                                    OracleDigest(CryptoAPI::HASH_MD5, "") + "  " + names[1] + "\n");
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.status, 0) << got.err;
    }

    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    dir.Write("small", "abc");
    const Args names = {"fifo", "small", "fifo", "small"};
    auto run = [&](const std::function<Result()>& tool) {
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            // The data for the first reader; then opened and closed again and
            // again, so a second reader finds the end at once.
            bool sent = false;
            while (!stop) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ::fcntl(fd, F_SETFL, 0);
                for (std::size_t done = 0; !sent && done < data.size();) {
                    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
                    if (n <= 0)
                        break;
                    done += static_cast<std::size_t>(n);
                }
                sent = true;
                ::close(fd);
            }
        });
        const Result r = tool();
        stop = true;
        writer.join();
        return r;
    };
    const Result expected = run([&] { return Md5sum(names); });
    const Result got = run([&] { return Mdsum(Cat({"-a", "md5", "-j", "2"}, names)); });
    const std::string small = OracleDigest(CryptoAPI::HASH_MD5, "abc") + "  small\n";
    ASSERT_EQ(expected.out, OracleDigest(CryptoAPI::HASH_MD5, data) + "  fifo\n" + small +
                                OracleDigest(CryptoAPI::HASH_MD5, "") + "  fifo\n" + small);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.status, 0) << got.err;
}

// With standard input closed, no file lands on descriptor 0 to be taken for
// it: "-" fails as in md5sum, every time, with any number of jobs.
TEST_F(MdsumTest, ClosedStandardInputIsNeverAnotherFile)
{
    Args names;
    for (int i = 0; i < 12; ++i)
        names.push_back(dir.Write("s" + std::to_string(i), RandomBytes(static_cast<std::size_t>(i) * 3000, 15)));
    const Args around = Cat(Cat(names, {"-"}), names);
    const Result expected = Md5sum(around, "", false, CloseDescriptor, STDIN_FILENO);
    ASSERT_EQ(expected.err, "md5sum: -: Bad file descriptor\nmd5sum: standard input: Bad file descriptor\n");
    for (const char* jobs : {"1", "2", "8"}) {
        for (int run = 0; run < 15; ++run) {
            SCOPED_TRACE(std::string(jobs) + " jobs, run " + std::to_string(run));
            const Result got = Mdsum(Cat({"-a", "md5", "-j", jobs}, around), "", false, CloseDescriptor, STDIN_FILENO);
            ASSERT_EQ(got.out, expected.out);
            ASSERT_EQ(got.err, AsMdsum(expected.err));
            ASSERT_EQ(got.status, 1);
        }
    }
    const Result checkExpected = Md5sum({"-c", "-"}, "", false, CloseDescriptor, STDIN_FILENO);
    const Result check = Mdsum({"-a", "md5", "-c", "-"}, "", false, CloseDescriptor, STDIN_FILENO);
    EXPECT_EQ(check.out, checkExpected.out);
    EXPECT_EQ(check.err, AsMdsum(checkExpected.err));
    EXPECT_EQ(check.status, checkExpected.status);
}

// More jobs than descriptors: every file is still digested.
TEST_F(MdsumTest, JobsStayWithinTheDescriptorLimit)
{
    Args names;
    for (int i = 0; i < 80; ++i)
        names.push_back(dir.Write("f" + std::to_string(i), RandomBytes(static_cast<std::size_t>(i) * 1000, 16)));
    const Result expected = Md5sum(names, "", false, LimitOpenFiles, 32);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const Result got = Mdsum(Cat({"-a", "md5", "-j", "64"}, names), "", false, LimitOpenFiles, 32);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);

    // With lanes, a job holds several files open: the lanes are lowered to
    // the limit, alone (-j 1) and beside other jobs, for each lane width.
    const Args some(names.begin(), names.begin() + 24);
    for (const char* algorithm : {"md2", "md5"}) {
        SCOPED_TRACE(algorithm);
        const Result unlimited = Mdsum(Cat({"-a", algorithm}, some));
        ASSERT_EQ(unlimited.status, 0) << unlimited.err;
        struct Case {
            const char* jobs;
            int limit;
        };
        for (const Case& c : {Case{"1", 14}, Case{"2", 20}, Case{"64", 20}}) {
            SCOPED_TRACE(testing::PrintToString(c.jobs) + " jobs, limit " + std::to_string(c.limit));
            const Result limited =
                Mdsum(Cat({"-a", algorithm, "-j", c.jobs}, some), "", false, LimitOpenFiles, c.limit);
            EXPECT_EQ(limited.out, unlimited.out);
            EXPECT_EQ(limited.err, "");
            EXPECT_EQ(limited.status, 0);
        }
    }
}

// Names in messages are quoted as md5sum quotes them in the locale in force.
TEST_F(MdsumTest, NamesAreQuotedForTheLocale)
{
    const Args names = {"xcaf\xc3\xa9", "caf\xc3\xa9 au lait", "caf\xc3", "\xc3\xa9\t", "it's \xc3\xa9t\xc3\xa9",
                        "a=b", "x^", "a]b@c", "a:b", "{", "{x}", "#x", "x#~"};
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Result expected = RunProcess(Cat({"env", locale, "md5sum"}, names), dir.path());
        const Result got = RunProcess(Cat({"env", locale, MDSUM_PATH}, names), dir.path());
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }
}

// The rows a terminal of `width` columns shows after it has been sent
// output, as xterm and tmux show them: a character written in the last
// column leaves the cursor there until the next one, which wraps; "\r",
// "\n" and "ESC [ K" (erase to the end of the row) move and clear; other
// escape sequences change nothing that is shown. The rows that hold text.
std::vector<std::string> RowsShown(const std::string& output, std::size_t width)
{
    std::vector<std::string> rows(1, std::string(width, ' '));
    std::size_t row = 0, col = 0;
    bool wrapPending = false;
    for (std::size_t i = 0; i < output.size(); ++i) {
        const auto c = static_cast<unsigned char>(output[i]);
        if (c == '\033') {
            std::size_t end = i + 1;
            if (end < output.size() && output[end] == '[')
                while (++end < output.size() && (output[end] < 0x40 || output[end] > 0x7e)) {
                }
            if (end < output.size() && output[end] == 'K' && output[i + 1] == '[')
                std::fill(rows[row].begin() + static_cast<std::ptrdiff_t>(col), rows[row].end(), ' ');
            i = end;
        } else if (c == '\r') {
            col = 0;
            wrapPending = false;
        } else if (c == '\n') {
            if (++row == rows.size())
                rows.emplace_back(width, ' ');
            wrapPending = false;
        } else if (c >= 0x20 && (c < 0x80 || c >= 0xc0)) {  // a character's first byte takes a column
            if (wrapPending) {
                if (++row == rows.size())
                    rows.emplace_back(width, ' ');
                col = 0;
                wrapPending = false;
            }
            rows[row][col] = static_cast<char>(c);
            if (col + 1 == width)
                wrapPending = true;
            else
                ++col;
        }
    }
    std::vector<std::string> shown;
    for (const std::string& r : rows)
        if (r.find_first_not_of(' ') != std::string::npos)
            shown.push_back(r);
    return shown;
}

// Interrupted on a terminal by Ctrl-C, mdsum erases its progress line and
// dies by the signal. The line shows the name quoted, and leaves the
// terminal's echo of Ctrl-C room in its row when it is cut to fit, so that
// the erase clears the row the line is on.
TEST_F(MdsumTest, AnInterruptErasesTheProgressLine)
{
    // Long enough to be cut to fit, with the bytes that must not reach the terminal at its end.
    const std::string name = std::string(80, 'x') + "\t\033[7m";
    dir.Write(name, RandomBytes(8u << 20, 17));
    const std::string cwd = dir.path().string();
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 24;
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The interrupt does not flush output the test has yet to read.
        termios mode{};
        ::tcgetattr(0, &mode);
        mode.c_lflag |= NOFLSH;
        ::tcsetattr(0, TCSANOW, &mode);
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execl(MDSUM_PATH, MDSUM_PATH, name.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string terminal;
    bool interrupted = false;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;  // EIO once the child has gone
        terminal.append(buffer, static_cast<std::size_t>(n));
        // Ctrl-C typed: the terminal sends SIGINT and echoes "^C".
        if (!interrupted && terminal.ends_with(" left\033[K")) {
            ASSERT_EQ(::write(master, "\003", 1), 1);
            interrupted = true;
        }
    }
    const int status = WaitFor(pid, std::chrono::seconds(10));
    ::close(master);
    if (!interrupted)
        GTEST_SKIP() << "digested before a progress line was drawn";
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(terminal.find("\033[7m"), std::string::npos) << testing::PrintToString(terminal);
    EXPECT_NE(terminal.find("\rmdsum: ...xxx"), std::string::npos) << testing::PrintToString(terminal);
    EXPECT_NE(terminal.find("xxx'$'\\t\\033''[7m': "), std::string::npos)
        << testing::PrintToString(terminal);
    // Nothing is left after the last erase, and no drawn line is wider than the terminal.
    const std::string erase = "\r\033[K";
    ASSERT_GE(terminal.size(), erase.size());
    EXPECT_EQ(terminal.substr(terminal.size() - erase.size()), erase) << testing::PrintToString(terminal);
    std::istringstream drawn(terminal);
    for (std::string line; std::getline(drawn, line, '\r');) {
        if (line.ends_with("^C"))
            line.resize(line.size() - 2);
        if (line.ends_with("\033[K"))
            line.resize(line.size() - 3);
        EXPECT_LE(line.size(), 100u - 2) << line;
    }
    // The screen holds nothing of the line, only perhaps the echo.
    for (const std::string& row : RowsShown(terminal, 100))
        EXPECT_EQ(row.find("mdsum"), std::string::npos) << row;
}

// An interrupt at any moment of the drawing never leaves the line on the
// screen: many runs at once on terminals, each interrupted at a random time
// after its line first shows, on the one-stream path and the lanes' path,
// while every core is kept busy.
TEST_F(MdsumTest, AnInterruptWhileDrawingNeverLeavesTheLine)
{
    dir.Write("big1", RandomBytes(64u << 20, 61));
    dir.Write("big2", RandomBytes(64u << 20, 62));
    const std::string cwd = dir.path().string();
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
        load.emplace_back([&stop] {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
    struct Stop {
        std::atomic<bool>& stop;
        std::vector<std::thread>& load;
        ~Stop()
        {
            stop = true;
            for (std::thread& t : load)
                t.join();
        }
    } stopLoad{stop, load};

    const std::vector<std::vector<const char*>> paths = {{MDSUM_PATH, "-a", "md5", "/dev/zero", nullptr},
                                                         {MDSUM_PATH, "-a", "md2", "-j", "2", "big1", "big2", nullptr}};
    std::mt19937 random(20261225);
    constexpr int kAtOnce = 8, kWaves = 3;
    int interrupted = 0;
    for (int wave = 0; wave < kWaves; ++wave) {
        struct Run {
            pid_t pid = -1;
            int master = -1;
            std::string terminal;
            std::chrono::steady_clock::time_point killAt{};
            bool killed = false, open = true;
        };
        std::vector<Run> runs(static_cast<std::size_t>(kAtOnce));
        for (std::size_t r = 0; r < runs.size(); ++r) {
            winsize size{};
            size.ws_col = 120;
            size.ws_row = 24;
            runs[r].pid = ::forkpty(&runs[r].master, nullptr, nullptr, &size);
            ASSERT_GE(runs[r].pid, 0);
            if (runs[r].pid == 0) {
                const int null = ::open("/dev/null", O_WRONLY);
                if (null < 0 || ::dup2(null, 1) < 0 || ::chdir(cwd.c_str()) != 0)
                    ::_exit(126);
                const std::vector<const char*>& argv = paths[r % paths.size()];
                ::execv(argv[0], const_cast<char* const*>(argv.data()));
                ::_exit(127);
            }
        }
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (bool anyOpen = true; anyOpen && std::chrono::steady_clock::now() < giveUp;) {
            anyOpen = false;
            for (Run& run : runs) {
                if (!run.open)
                    continue;
                anyOpen = true;
                pollfd ready{run.master, POLLIN, 0};
                if (::poll(&ready, 1, 5) > 0) {
                    char buffer[4096];
                    const ssize_t n = ::read(run.master, buffer, sizeof buffer);
                    if (n <= 0) {
                        run.open = false;
                        continue;
                    }
                    run.terminal.append(buffer, static_cast<std::size_t>(n));
                    if (run.killAt == std::chrono::steady_clock::time_point{} &&
                        run.terminal.find("\rmdsum: ") != std::string::npos)
                        run.killAt = std::chrono::steady_clock::now() +
                                     std::chrono::microseconds(std::uniform_int_distribution<int>(0, 600000)(random));
                }
                if (!run.killed && run.killAt != std::chrono::steady_clock::time_point{} &&
                    std::chrono::steady_clock::now() >= run.killAt) {
                    ::kill(run.pid, SIGINT);
                    run.killed = true;
                }
            }
        }
        for (Run& run : runs) {
            if (!run.killed)
                ::kill(run.pid, SIGKILL);
            const int status = WaitFor(run.pid, std::chrono::seconds(10));
            ::close(run.master);
            if (!run.killed)
                continue;  // its line never showed (or the run ended first)
            ++interrupted;
            EXPECT_EQ(status, 128 + SIGINT) << testing::PrintToString(run.terminal);
            const std::string erase = "\r\033[K";
            EXPECT_TRUE(run.terminal.ends_with(erase)) << testing::PrintToString(run.terminal);
        }
    }
    EXPECT_GE(interrupted, kAtOnce * kWaves / 2);
}

}  // namespace

namespace {

// The digest of bytes by the registry's algorithm of that name.
std::string DigestBy(const char* name, std::string_view bytes)
{
    return OracleDigest(CryptoAPI::FindAlgorithmByName(name)->Id, bytes);
}

}  // namespace

// A list that mixes every tag with untagged lines, digests of the wrong
// length for their tag, tags mdsum lacks and CRLF ends: each line has the
// verdict it has when checked alone, whatever its neighbours, at every -j.
TEST_F(MdsumTest, MixedListsCheckEachLineByItsTag)
{
    dir.Write("f", "abc");
    dir.Write("back\\slash", "x");
    const std::string md2 = DigestBy("MD2", "abc"), md4 = DigestBy("MD4", "abc"), md5 = DigestBy("MD5", "abc");
    enum Verdict { kOk, kFailed, kMalformed };
    // A line and its verdict with untagged lines of MD2 (the default), MD4
    // and MD5, and through the MD2 plug-in.
    struct Line {
        std::string text;
        Verdict md2, md4, md5, plugin;
    };
    std::vector<Line> lines = {
        {"MD2 (f) = " + md2 + "\n", kOk, kOk, kOk, kOk},
        {"MD4 (f) = " + md4 + "\n", kOk, kOk, kOk, kMalformed},
        {"MD5 (f) = " + md5 + "\n", kOk, kOk, kOk, kMalformed},
        {"MD4 (f) = " + md5 + "\n", kFailed, kFailed, kFailed, kMalformed},  // the tag, not -a, decides
        {"MD5 (f) = " + md2 + "\r\n", kFailed, kFailed, kFailed, kMalformed},
        {"MD2 (f) = " + md2 + "\r\n", kOk, kOk, kOk, kOk},
        {"MD5 (f) = " + md5 + "00\n", kMalformed, kMalformed, kMalformed, kMalformed},  // too long
        {"MD4 (f) = " + md4.substr(1) + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"SHA256 (f) = " + md5 + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"md5 (f) = " + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},  // tags are exact, as cksum's
        {"MD55 (f) = " + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {md2 + "  f\n", kOk, kFailed, kFailed, kOk},
        {md4 + "  f\r\n", kFailed, kOk, kFailed, kFailed},
        {md5 + "  f\n", kFailed, kFailed, kOk, kFailed},
        {md5 + "0  f\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"\\MD5 (back\\\\slash) = " + DigestBy("MD5", "x") + "\n", kOk, kOk, kOk, kMalformed},
        {"\\" + DigestBy("MD4", "x") + "  back\\\\slash\n", kFailed, kOk, kFailed, kFailed},
        {"MD4 (absent) = " + md4 + "\n", kFailed, kFailed, kFailed, kMalformed},
    };
    // Three rounds, so that batches at -j 4 hold several lines of each
    // algorithm, lanes included.
    std::string list;
    for (int round = 0; round < 3; ++round)
        for (const Line& line : lines)
            list += line.text;
    dir.Write("mixed.list", list);

    struct Setting {
        Args args;
        Verdict Line::*verdict;
        const char* untagged;
    };
    for (const Setting& setting : {Setting{{}, &Line::md2, "MD2"}, Setting{{"-a", "md4"}, &Line::md4, "MD4"},
                                   Setting{{"-a", "MD5"}, &Line::md5, "MD5"},
                                   Setting{{"--plugin", MD2_PLUGIN_PATH}, &Line::plugin, "MD2"}}) {
        std::string expectedOut, expectedWarnings;
        std::size_t malformed = 0, failed = 0, unreadable = 0;
        for (std::size_t i = 0; i < 3 * lines.size(); ++i) {
            const Line& line = lines[i % lines.size()];
            const std::string name = line.text.find("back") != std::string::npos ? "back\\slash"
                                     : line.text.find("absent") != std::string::npos ? "absent"
                                                                                      : "f";
            switch (line.*setting.verdict) {
            case kOk: expectedOut += name + ": OK\n"; break;
            case kFailed:
                if (name == "absent") {
                    expectedOut += name + ": FAILED open or read\n";
                    expectedWarnings += "mdsum: absent: No such file or directory\n";
                    ++unreadable;
                } else {
                    expectedOut += name + ": FAILED\n";
                    ++failed;
                }
                break;
            case kMalformed:
                ++malformed;
                expectedWarnings += "mdsum: mixed.list: " + std::to_string(i + 1) + ": improperly formatted " +
                                    setting.untagged + " checksum line\n";
                break;
            }
        }
        // Each line alone gives the verdict the table says.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(testing::PrintToString(setting.args) + " line " + testing::PrintToString(lines[i].text));
            dir.Write("one.list", lines[i].text);
            const Result alone = Mdsum(Cat(setting.args, {"-c", "one.list"}));
            const Verdict verdict = lines[i].*setting.verdict;
            EXPECT_EQ(alone.status, verdict == kOk ? 0 : 1) << alone.err;
            EXPECT_EQ(alone.out.ends_with(": OK\n"), verdict == kOk) << alone.out;
            EXPECT_EQ(alone.out.ends_with(": FAILED\n") || alone.out.ends_with(": FAILED open or read\n"),
                      verdict == kFailed)
                << alone.out;
            EXPECT_EQ(alone.err.find("no properly formatted checksum lines found") != std::string::npos,
                      verdict == kMalformed)
                << alone.err;
        }
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(testing::PrintToString(setting.args) + " -j " + jobs);
            const Result got = Mdsum(Cat(setting.args, {"-j", jobs, "-c", "-w", "mixed.list"}));
            EXPECT_EQ(got.out, expectedOut);
            EXPECT_EQ(got.status, 1);
            std::string summary = "mdsum: WARNING: " + std::to_string(malformed) + " lines are improperly formatted\n";
            if (unreadable != 0)
                summary += "mdsum: WARNING: " + std::to_string(unreadable) + " listed files could not be read\n";
            if (failed != 0)
                summary += "mdsum: WARNING: " + std::to_string(failed) + " computed checksums did NOT match\n";
            EXPECT_EQ(got.err, expectedWarnings + summary);
        }
    }
    // Several algorithms cannot say what an untagged line is.
    const Result several = Mdsum({"-a", "md2,md5", "-c", "mixed.list"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err, "mdsum: several algorithms are not supported when verifying checksums\n"
                           "Try 'mdsum --help' for more information.\n");
}

// -a with a list, or again: each file read once, one tagged line per
// algorithm in the order given, exactly the lines of separate runs; and
// that output, with any name, checks back with a plain -c.
TEST_F(MdsumTest, SeveralAlgorithmsInOneRead)
{
    const Args names = WriteFiles({{"abc", "abc"},
                                   {"empty", ""},
                                   {"big", RandomBytes((1 << 20) + 11, 21)},
                                   {"new\nline", "n"},
                                   {"back\\slash", "b"}});
    std::vector<std::string> order;
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
        order.insert(order.begin(), row.Name);  // the registry's order reversed, so that "given" is seen
    const std::string list = order[0] + "," + order[1];
    std::map<std::string, std::vector<std::string>> separate;  // algorithm: each file's line
    for (const std::string& algorithm : order) {
        const Result one = Mdsum(Cat({"--tag", "-a", algorithm}, names));
        ASSERT_EQ(one.status, 0) << one.err;
        std::istringstream in(one.out);
        for (std::string line; std::getline(in, line);)
            separate[algorithm].push_back(line + "\n");
    }
    ASSERT_EQ(separate[order[0]].size(), names.size());  // "new\nline" is escaped onto one line
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        Args args = {"-j", jobs, "-a", list};
        for (std::size_t a = 2; a < order.size(); ++a)
            args = Cat(args, {"-a", order[a]});
        const Result got = Mdsum(Cat(args, names));
        std::string expected;
        for (std::size_t file = 0; file < names.size(); ++file)
            for (const std::string& algorithm : order)
                expected += separate[algorithm][file];
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.status, 0) << got.err;
        dir.Write("all.list", got.out);
        const Result check = Mdsum({"-j", jobs, "-c", "all.list"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'),
                  static_cast<std::ptrdiff_t>(names.size() * order.size()));
        EXPECT_EQ(check.out.find("FAILED"), std::string::npos) << check.out;
    }
    // Standard input is read once: every digest is of the whole input.
    const std::string input = RandomBytes(200000, 22);
    const Result piped = Mdsum({"-a", list, "-"}, input);
    EXPECT_EQ(piped.out, order[0] + " (-) = " + DigestBy(order[0].c_str(), input) + "\n" + order[1] + " (-) = " +
                             DigestBy(order[1].c_str(), input) + "\n");
    // A file that fails is reported once; an algorithm named twice gives one line.
    const Result missing = Mdsum({"-a", list + "," + order[0], "abc", "nowhere"});
    EXPECT_EQ(missing.out, separate[order[0]][0] + separate[order[1]][0]);
    EXPECT_EQ(missing.err, "mdsum: nowhere: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);
    // Names that come to one algorithm are that algorithm alone: untagged
    // lines, unless --tag is given.
    std::string taggedOnce;
    for (const std::string& line : separate[order[0]])
        taggedOnce += line;
    for (const Args& once : {Args{"-a", order[0] + "," + order[0]}, Args{"-a", order[0], "-a", order[0]}}) {
        SCOPED_TRACE(testing::PrintToString(once));
        EXPECT_EQ(Mdsum(Cat(once, names)).out, Mdsum(Cat({"-a", order[0]}, names)).out);
        EXPECT_EQ(Mdsum(Cat(Cat(once, {"--tag"}), names)).out, taggedOnce);
    }
    // -z lines too, without escapes.
    EXPECT_EQ(Mdsum({"-z", "-a", list, "abc"}).out, order[0] + " (abc) = " + DigestBy(order[0].c_str(), "abc") +
                                                         '\0' + order[1] + " (abc) = " +
                                                         DigestBy(order[1].c_str(), "abc") + '\0');
    struct Refused {
        Args args;
        std::string message;
    };
    for (const Refused& c : {Refused{{"-a", list, "-t", "abc"}, "--tag does not support --text mode"},
                             Refused{{"-a", list, "--plugin", MD2_PLUGIN_PATH, "abc"},
                                     "several algorithms are not supported with --plugin"},
                             Refused{{"-a", "md5,sha1", "abc"}, "invalid algorithm 'sha1' (use md2, md4 or md5)"},
                             Refused{{"-a", "md5,", "abc"}, "invalid algorithm '' (use md2, md4 or md5)"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Mdsum(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mdsum: " + c.message + "\nTry 'mdsum --help' for more information.\n");
    }
}

// Invoked as md2sum, md4sum or md5sum (a link, or a copy), mdsum digests
// with that algorithm and names itself so; as md5sum it is then md5sum to
// the byte, messages included. The build tree has the md2sum and md4sum links.
TEST_F(MdsumTest, ProgramNamesChooseTheAlgorithm)
{
    const Args names = WriteFiles({{"abc", "abc"}, {"data", RandomBytes(70000, 23)}});
    const std::filesystem::path bin = std::filesystem::path(MDSUM_PATH).parent_path();
    const testsupport::TempDir tools;
    std::filesystem::copy_file(MDSUM_PATH, tools.path() / "md5sum");
    dir.Write("tags.list", Mdsum({"-a", "md2,md4,md5", "abc"}).out);
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms()) {
        std::string program;
        for (const char* c = row.Name; *c != '\0'; ++c)
            program += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        program += "sum";
        const std::filesystem::path link = dir.path() / program;
        std::filesystem::create_symlink(MDSUM_PATH, link);
        // md5sum is coreutils' name: a copy here, never a link in the build tree.
        const bool coreutils = program == "md5sum";
        EXPECT_NE(std::filesystem::is_symlink(bin / program), coreutils) << program;
        const std::vector<std::filesystem::path> ways = {link, coreutils ? tools.path() / program : bin / program};
        const Result direct = Mdsum(Cat({"-a", row.Name}, names));
        ASSERT_EQ(direct.status, 0);
        for (const std::filesystem::path& way : ways) {
            SCOPED_TRACE(way.string());
            EXPECT_EQ(RunProcess(Cat({way.string()}, names), dir.path()).out, direct.out);
            const Result missing = RunProcess({way.string(), "nowhere"}, dir.path());
            EXPECT_EQ(missing.err, program + ": nowhere: No such file or directory\n");
            const Result help = RunProcess({way.string(), "--help"}, dir.path());
            EXPECT_EQ(help.out.rfind("Usage: " + program + " [OPTION]...", 0), 0u) << help.out;
            EXPECT_EQ(RunProcess({way.string(), "--version"}, dir.path()).out.rfind(program + " (velkin_md2) ", 0), 0u);
            EXPECT_EQ(RunProcess({way.string(), "-x"}, dir.path()).err,
                      program + ": invalid option -- 'x'\nTry '" + program + " --help' for more information.\n");
            // -a still decides.
            EXPECT_EQ(RunProcess(Cat({way.string(), "-a", "md2"}, names), dir.path()).out, Mdsum(names).out);
            // A tagged line is checked by its own tag, except by md5sum (below).
            if (!coreutils) {
                const Result tagged = RunProcess({way.string(), "-c", "tags.list"}, dir.path());
                EXPECT_EQ(tagged.out, "abc: OK\nabc: OK\nabc: OK\n");
                EXPECT_EQ(tagged.status, 0) << tagged.err;
            }
        }
    }
    // Through the md5sum link, checking is md5sum's to the byte: lines
    // tagged MD2 or MD4 are improperly formatted, as md5sum has them.
    dir.Write("sums", Md5sum(names).out + "00000000000000000000000000000000  abc\nbad line\n" +
                          Slurp(dir.path() / "tags.list"));
    for (const Args& options : {Args{}, Args{"-w"}, Args{"--strict", "--quiet"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Result expected = Md5sum(Cat(Cat({"-c"}, options), {"sums", "nowhere"}));
        const Result got = RunProcess(Cat(Cat({(dir.path() / "md5sum").string(), "-c"}, options), {"sums", "nowhere"}),
                                      dir.path());
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(got.status, expected.status);
    }
}
