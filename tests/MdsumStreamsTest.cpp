// mdsum's standard streams: standard input, pipes and FIFOs read once and in
// order, closed descriptors, and output that goes out in whole lines or fails
// as md5sum's does.
#include "MdsumSupport.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "service/Algorithms.h"

namespace {

using namespace mdsumtest;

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

}  // namespace
