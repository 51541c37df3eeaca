/*
 * Runs command-line tools as child processes and captures what they print and how they end.
 * RunProcess sees a run through: it feeds the input, waits without a time limit and returns both
 * outputs with the status. Spawn returns while the child still runs; its caller reads with
 * ReadLine, reaps with WaitFor and closes both pipe ends. The void functions taking one int fit
 * RunProcess's inChild hook, where they change descriptors or limits in the child alone.
 */
#include "MdsumSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "service/Algorithms.h"

namespace mdsumtest {

// A file that cannot be opened reads as an empty string, not as an error.
std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Result RunProcess(const Args& argv, const std::filesystem::path& cwd, const std::string& input, bool asNobody,
                  void (*inChild)(int), int inChildArg)
{
    // md5sum quotes names by the locale's idea of printable: compare in the C locale.
    static const bool pipeSignalIgnored = [] {
        ::setenv("LC_ALL", "C", 1);
        // Writing to a child that has already exited then fails with EPIPE instead of killing the
        // test process.
        return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    }();
    EXPECT_TRUE(pipeSignalIgnored);
    // Output goes to files, not pipes, so the child cannot block on a full pipe while the parent
    // is still writing its input.
    const testsupport::TempDir io;
    const std::string outPath = (io.path() / "out").string(), errPath = (io.path() / "err").string();
    const std::string cwdPath = cwd.string();
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // Without close-on-exec the child would keep its own copy of the write end and never see the
    // end of its input.
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the default is restored for the tool to
        // die by SIGPIPE as it would from a shell.
        std::signal(SIGPIPE, SIG_DFL);
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || ::dup2(in[0], 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(cwdPath.c_str()) != 0)
            ::_exit(126);
        // The group goes first: once the user is no longer root, setgid would be refused.
        if (asNobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        // Runs after the redirections, so the hook can replace or close descriptors 0 to 2.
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
    // Statuses follow the shell: death by SIGPIPE, signal 13, gives 141.
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1, Slurp(outPath),
            Slurp(errPath)};
}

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

void CloseDescriptor(int fd)
{
    ::close(fd);
}
void OntoStdout(int fd)
{
    ::dup2(fd, STDOUT_FILENO);
}
void ErrOntoOut(int)
{
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
}
void LimitOpenFiles(int n)
{
    // Read before the limit is lowered, since sysconf reports the current one. With 3 and up
    // closed, an n of 5 leaves just descriptors 3 and 4 to open.
    const long open = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < open; ++fd)
        ::close(fd);
    const rlimit limit{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
    ::setrlimit(RLIMIT_NOFILE, &limit);
}
void LimitProcesses(int n)
{
    // The kernel counts this limit over all processes and threads of the real user, not just this
    // child's.
    const rlimit limit{static_cast<rlim_t>(n), static_cast<rlim_t>(n)};
    ::setrlimit(RLIMIT_NPROC, &limit);
}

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

// Returns the line with its newline; without one, the text is what had come before the timeout or
// the end of the stream.
std::string ReadLine(int fd, std::chrono::milliseconds timeout)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.find('\n') == std::string::npos) {
        // Recomputed for each byte, so the timeout bounds the whole line.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
            break;
        // One byte at a time, so that nothing past the newline is taken from the next call.
        char c;
        if (::read(fd, &c, 1) != 1)
            break;
        got += c;
    }
    return got;
}

// Gives the status as RunProcess does, or -1 after killing and reaping a child that outlives the
// timeout.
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

std::string DigestBy(const char* name, std::string_view bytes)
{
    return OracleDigest(CryptoAPI::FindAlgorithmByName(name)->Id, bytes);
}

}  // namespace mdsumtest
