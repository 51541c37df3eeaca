// The worker threads' own descriptor tables (tools/Threads.h).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tools/Threads.h"

namespace {

bool IsOpen(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

// A thread with a table of its own still reads what was open before, and
// what it opens or closes afterwards is its own: the runner's workers rely on
// the first (the walk's directories), the speed of many small files on the
// second.
TEST(OwnDescriptorTable, KeepsWhatWasOpenAndKeepsItsOwnApart)
{
    const int before = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(before, 0);
    int opened = -1;
    bool beforeUsable = false;
    mdsum::sys::Thread thread;
    ASSERT_TRUE(thread.Start([&] {
        mdsum::sys::OwnDescriptorTable();
        beforeUsable = IsOpen(before);
        opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ::close(before);
    }));
    thread.Join();
    EXPECT_TRUE(beforeUsable);
    ASSERT_GE(opened, 0);
#if defined(__linux__) && !defined(__SANITIZE_THREAD__)
    EXPECT_TRUE(IsOpen(before)) << "the thread closed the process's descriptor";
    EXPECT_FALSE(IsOpen(opened)) << "the thread's descriptor is in the process's table";
#endif
    ::close(before);
    if (IsOpen(opened))
        ::close(opened);
}

}  // namespace
