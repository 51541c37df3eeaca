// mdsum on a terminal: the progress line, and the signals that erase it.
#include "MdsumSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <random>
#include <sstream>
#include <thread>

#include "service/Algorithms.h"

namespace {

using namespace mdsumtest;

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

// Interrupted on a terminal, mdsum erases its progress line and dies by the
// signal. The line shows the name quoted, and fits the terminal.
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
        if (!interrupted && terminal.find(" left") != std::string::npos) {
            ::kill(pid, SIGINT);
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
        if (line.ends_with("\033[K"))
            line.resize(line.size() - 3);
        EXPECT_LT(line.size(), 100u) << line;
    }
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
