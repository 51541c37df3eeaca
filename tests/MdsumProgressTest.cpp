// mdsum on a terminal: the progress line, and the signals that erase it.
#include "MdsumSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "service/Algorithms.h"

namespace {

using namespace mdsumtest;

// Reads what a child on a pty writes to its terminal until the child has
// gone (the read fails with EIO) or 30 s pass in silence, calling onOutput
// with everything read so far after each read, so that the test can type or
// signal at the moment it waits for. Returns everything read.
std::string ReadTerminal(int master, const std::function<void(const std::string&)>& onOutput)
{
    std::string terminal;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0)
            break;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0)
            break;
        terminal.append(buffer, static_cast<std::size_t>(n));
        onOutput(terminal);
    }
    return terminal;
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

// On a terminal, a file that takes more than a second shows a progress
// line on stderr, which is gone again before the result.
TEST_F(MdsumTest, ProgressLineOnATerminal)
{
    const std::string data = RandomBytes(4u << 20, 11);
    dir.Write("big", data);
    dir.Write("small", "abc");
    const std::string outPath = (dir.path() / "out").string();
    const std::string cwd = dir.path().string();

    // One file alone, and one read beside another; and with the results on
    // the terminal too, where the line is erased before a result is shown.
    struct Case {
        Args names;
        bool outOnTerminal;
    };
    for (const Case& c : {Case{{"big"}, false}, Case{{"big", "small"}, false}, Case{{"big"}, true}}) {
        const Args& names = c.names;
        SCOPED_TRACE(testing::PrintToString(names) + (c.outOnTerminal ? " on the terminal" : ""));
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
            if (out < 0 || (!c.outOnTerminal && ::dup2(out, 1) < 0) || ::chdir(cwd.c_str()) != 0)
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
        if (c.outOnTerminal)
            EXPECT_EQ(RowsShown(terminal, 80), std::vector<std::string>{(expected.substr(0, expected.size() - 1) +
                                                                         std::string(80, ' ')).substr(0, 80)})
                << testing::PrintToString(terminal);
        else
            EXPECT_EQ(Slurp(outPath), expected);
        if (seconds < 1.5) {
            std::cout << "digested in " << seconds << " s, too fast for a progress line\n";
            continue;
        }
        EXPECT_NE(terminal.find("\rmdsum: big: "), std::string::npos) << testing::PrintToString(terminal);
        EXPECT_NE(terminal.find(" of 4.0 MiB ("), std::string::npos) << testing::PrintToString(terminal);
        EXPECT_NE(terminal.find(" left"), std::string::npos) << testing::PrintToString(terminal);
        if (c.outOnTerminal)
            continue;  // the result came last
        const std::string erase = "\r\033[K";
        ASSERT_GE(terminal.size(), erase.size());
        EXPECT_EQ(terminal.substr(terminal.size() - erase.size()), erase) << testing::PrintToString(terminal);
    }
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
    bool interrupted = false;
    const std::string terminal = ReadTerminal(master, [&](const std::string& shown) {
        // Ctrl-C typed: the terminal sends SIGINT and echoes "^C".
        if (!interrupted && shown.ends_with(" left\033[K")) {
            ASSERT_EQ(::write(master, "\003", 1), 1);
            interrupted = true;
        }
    });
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

// Signals that whoever started mdsum left ignored (nohup leaves hang-ups
// ignored, a shell's background job interrupts) stay ignored while the
// progress line is drawn: sent then, mdsum goes on to its end.
TEST_F(MdsumTest, IgnoredSignalsStayIgnored)
{
    const std::string data = RandomBytes(8u << 20, 18);
    dir.Write("big", data);
    const std::string outPath = (dir.path() / "out").string();
    const std::string cwd = dir.path().string();
    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || ::dup2(out, 1) < 0 || ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execl(MDSUM_PATH, MDSUM_PATH, "big", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    bool sent = false;
    const std::string terminal = ReadTerminal(master, [&](const std::string& shown) {
        if (!sent && shown.find("\rmdsum: big: ") != std::string::npos) {
            ::kill(pid, SIGHUP);
            ::kill(pid, SIGINT);
            sent = true;
        }
    });
    const int status = WaitFor(pid, std::chrono::seconds(30));
    ::close(master);
    if (!sent)
        GTEST_SKIP() << "digested before a progress line was drawn";
    EXPECT_EQ(status, 0) << testing::PrintToString(terminal);
    EXPECT_EQ(Slurp(outPath), OracleDigest(CryptoAPI::HASH_MD2, data) + "  big\n");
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
