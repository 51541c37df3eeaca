// mdsum run as a process, as people and scripts run it, with coreutils'
// md5sum and Nettle as the oracles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <thread>
#include <vector>

#include "TestSupport.h"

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
}

// Lists written by either tool, in both forms, checked by either tool, with
// one file changed, one missing and lines that are no digest lines at all.
TEST_F(MdsumTest, CheckModeAgreesWithMd5sum)
{
    const Args names = WriteFiles({{"good", "abc"},
                                   {"with space", RandomBytes(300, 8)},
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
                                "MD4 (good) = 900150983cd24fb0d6963f7d28e17f72\n" + tagged.out +
                                "900150983CD24FB0D6963F7D28E17F72  good\n"  // digests match in either case
                                "900150983cd24fb0d6963f7d28e17f72 good\n");  // one blank: not after two
    dir.Write("garbage.list", "no digests\nhere\n");
    dir.Write("missing.list", "900150983cd24fb0d6963f7d28e17f72  nowhere\n");
    std::filesystem::create_directory(dir.path() / "dir.list");
    dir.Write("changed", "after");
    std::filesystem::remove(dir.path() / "gone");

    const Result plain = Mdsum({"-a", "md5", "-c", "mdsum.list"});
    EXPECT_NE(plain.out.find("good: OK\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("changed: FAILED\ngone: FAILED open or read\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.status, 1);

    for (const char* list :
         {"mdsum.list", "md5sum.list", "tagged.list", "mixed.list", "garbage.list", "missing.list", "absent.list",
          "dir.list"}) {
        for (const Args& options : {Args{}, Args{"--quiet"}, Args{"--status"}, Args{"-w"}, Args{"--strict"},
                                    Args{"--ignore-missing"}, Args{"--quiet", "--ignore-missing", "--warn"},
                                    Args{"--warn", "--strict", "--status"}}) {
            SCOPED_TRACE(list + (" " + testing::PrintToString(options)));
            const Result expected = Md5sum(Cat(Cat({"-c"}, options), {list}));
            const Result got = Mdsum(Cat(Cat({"-a", "md5", "-c"}, options), {list}));
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.err, AsMdsum(expected.err));
            EXPECT_EQ(got.status, expected.status);
        }
    }

    // The list on standard input, and two lists in one run.
    const std::string list = Slurp(dir.path() / "tagged.list");
    for (const Args& lists : {Args{}, Args{"-"}, Args{"md5sum.list", "-"}}) {
        SCOPED_TRACE(testing::PrintToString(lists));
        const Result expected = Md5sum(Cat({"-c"}, lists), list);
        const Result got = Mdsum(Cat({"-a", "md5", "-c"}, lists), list);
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
    auto unprivileged = [&](const Args& args) {
        return RunProcess(Cat({(tools / "mdsum").string()}, args), dir.path(), "", true);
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
    // The plug-in only says that it failed; mdsum finds out why.
    const Result plugin = unprivileged(Cat({"--plugin", (tools / "MD2.so").string()}, names));
    EXPECT_EQ(plugin.err, AsMdsum(expected.err));
    EXPECT_EQ(plugin.status, 1);
}

// Something appends to a file all the time that mdsum reads it: the digest
// covers only the length found first, so it is an error, on every path.
TEST_F(MdsumTest, AFileThatChangesSizeWhileReadIsAnError)
{
    struct Case {
        Args options;
        std::size_t size;
    };
    for (const Case& c :
         {Case{{"-a", "md5"}, (3u << 20) + 5}, Case{{}, 300000}, Case{{"--plugin", MD2_PLUGIN_PATH}, 300000}}) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const std::string growing = dir.Write("growing", RandomBytes(c.size, 10));
        dir.Write("steady", "abc");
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
        const Result got = Mdsum(Cat(c.options, {"growing", "steady"}));
        stop = true;
        appender.join();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err.rfind("mdsum: growing: file changed size while it was read (", 0), 0u)
            << got.err;
        EXPECT_NE(got.out.find("  steady\n"), std::string::npos);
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
                             Args{"--quiet", "a"}, Args{"-c", "--tag", "a"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = Md5sum(args);
        const Result got = Mdsum(args);
        ASSERT_EQ(expected.status, 1);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, asMdsum(expected.err));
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
    const Result version = Mdsum({"--version", "a"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("mdsum 1.", 0), 0u) << version.out;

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
    const std::string outPath = (dir.path() / "out").string();
    const std::string cwd = dir.path().string();

    int master = -1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execl(MDSUM_PATH, MDSUM_PATH, "big", static_cast<char*>(nullptr));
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
    EXPECT_EQ(Slurp(outPath), OracleDigest(CryptoAPI::HASH_MD2, data) + "  big\n");
    if (seconds < 1.5)
        GTEST_SKIP() << "digested in " << seconds << " s, too fast for a progress line";
    EXPECT_NE(terminal.find("\rmdsum: big: "), std::string::npos) << testing::PrintToString(terminal);
    EXPECT_NE(terminal.find(" of 4.0 MiB ("), std::string::npos) << testing::PrintToString(terminal);
    EXPECT_NE(terminal.find(" left"), std::string::npos) << testing::PrintToString(terminal);
    const std::string erase = "\r\033[K";
    ASSERT_GE(terminal.size(), erase.size());
    EXPECT_EQ(terminal.substr(terminal.size() - erase.size()), erase) << testing::PrintToString(terminal);
}

// cmake --install lays out bin/, lib/ and share/man/man1/, and the installed
// mdsum finds the installed plug-in by its bare name.
TEST_F(MdsumTest, InstallLayoutWorks)
{
    const std::filesystem::path prefix = dir.path() / "prefix";
    const Result install =
        RunProcess({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.string()}, dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    for (const char* file : {"bin/mdsum", "lib/MD2.so", "share/man/man1/mdsum.1"})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;

    dir.Write("abc", "abc");
    const Result installed = RunProcess({(prefix / "bin/mdsum").string(), "--plugin", "MD2.so", "abc"}, dir.path());
    EXPECT_EQ(installed.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(installed.status, 0) << installed.err;

    const Result man = RunProcess(
        {"groff", "-man", "-Tascii", "-P-cbou", "-ww", (prefix / "share/man/man1/mdsum.1").string()}, dir.path());
    if (man.status == 127)
        GTEST_SKIP() << "no groff to render the manual page with";
    EXPECT_EQ(man.status, 0);
    EXPECT_NE(man.out.find("--jobs"), std::string::npos);
    EXPECT_EQ(man.err, "");
}

}  // namespace
