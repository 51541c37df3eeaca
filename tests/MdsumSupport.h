// What the mdsum suites share: mdsum and md5sum run as processes, as people
// and scripts run them, in a scratch directory, with coreutils' md5sum and
// Nettle as the oracles.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"

namespace mdsumtest {

using testsupport::OracleDigest;
using testsupport::RandomBytes;
using Args = std::vector<std::string>;

inline constexpr std::uint32_t kNobody = 65534;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const std::filesystem::path& path);

// Runs argv (looked up in PATH) in cwd with input on a pipe as its stdin,
// capturing stdout and stderr. asNobody drops root first, so that file
// permissions apply; inChild (async-signal-safe calls only) then rearranges
// the child's descriptors or limits. A status above 128 is 128 + the signal
// that ended the child.
Result RunProcess(const Args& argv, const std::filesystem::path& cwd, const std::string& input = "",
                  bool asNobody = false, void (*inChild)(int) = nullptr, int inChildArg = 0);

// md5sum's diagnostics with mdsum's name in front.
std::string AsMdsum(const std::string& md5sumErr);

Args Cat(Args a, const Args& b);

// The digest of bytes by the registry's algorithm of that name.
std::string DigestBy(const char* name, std::string_view bytes);

// Set-ups for a child between fork and exec (see RunProcess).
void CloseDescriptor(int fd);
void OntoStdout(int fd);
// Standard error into standard output, as 2>&1.
void ErrOntoOut(int);
// Leaves the child only descriptors 0-2, whatever the test's parent holds
// open, so that n is the room it has.
void LimitOpenFiles(int n);
// Lets the child's user run at most n processes and threads (RLIMIT_NPROC),
// which binds a user without privileges only (asNobody).
void LimitProcesses(int n);

// A child with pipes on its stdin and stdout and stderr in a file, for tests
// that talk to it while it runs.
struct Child {
    pid_t pid = -1;
    int in = -1, out = -1;
};

Child Spawn(const Args& argv, const std::filesystem::path& cwd, const std::string& errPath);

// Reads from fd until a newline has come, or timeout passes; what came.
std::string ReadLine(int fd, std::chrono::milliseconds timeout);

// Waits for pid up to timeout; its status as RunProcess gives it, or -1
// (after killing it) when it did not end.
int WaitFor(pid_t pid, std::chrono::milliseconds timeout);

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

}  // namespace mdsumtest
