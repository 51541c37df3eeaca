// The room mdsum counts under its descriptor limit (tools/Process.h), on
// POSIX.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "tools/Process.h"

namespace {

// Lowers the soft limit on open files while it lives.
class SoftFileLimit {
public:
    explicit SoftFileLimit(rlim_t soft)
    {
        ok_ = ::getrlimit(RLIMIT_NOFILE, &saved_) == 0;
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        ok_ = ok_ && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~SoftFileLimit()
    {
        if (ok_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    SoftFileLimit(const SoftFileLimit&) = delete;
    SoftFileLimit& operator=(const SoftFileLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    bool ok_ = false;
};

std::uint64_t RoomUnder(rlim_t soft)
{
    const SoftFileLimit limit(soft);
    EXPECT_TRUE(limit.ok());
    return mdsum::sys::DescriptorRoom();
}

// The kernel gives the lowest free number below the soft limit, so the room
// is what is free below it: a descriptor at or above the limit (one a parent
// passed, or a debugger's own) takes none of it, one in a gap below the
// highest takes one, and all the room counted can be opened.
TEST(DescriptorRoom, CountsTheDescriptorsBelowTheSoftLimit)
{
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(probe, 0);
    const rlim_t soft = static_cast<rlim_t>(probe) + 40;
    if (now.rlim_cur != RLIM_INFINITY && now.rlim_cur < soft + 10)
        GTEST_SKIP() << "the soft limit is too low to go above a lowered one";

    std::vector<int> opened{probe};
    const std::uint64_t room = RoomUnder(soft);
    ASSERT_GT(room, 1u);
    ASSERT_LT(room, soft);

    struct Case {
        const char* what;
        int from;                 // F_DUPFD's lowest number
        std::uint64_t roomAfter;  // with those of the cases before
    };
    const int first = static_cast<int>(soft);  // the first number at the limit
    for (const Case& c : {Case{"at the soft limit", first, room}, Case{"above the soft limit", first + 7, room},
                          Case{"the lowest free", 0, room - 1}, Case{"in a gap below the limit", first - 3, room - 2}}) {
        SCOPED_TRACE(c.what);
        const int fd = ::fcntl(probe, F_DUPFD_CLOEXEC, c.from);  // under the limit as it is now
        ASSERT_GE(fd, c.from);
        opened.push_back(fd);
        ASSERT_EQ(fd < first, c.roomAfter < room) << fd;
        EXPECT_EQ(RoomUnder(soft), c.roomAfter);
    }

    // The room is really there.
    {
        const SoftFileLimit limit(soft);
        ASSERT_TRUE(limit.ok());
        const std::uint64_t counted = mdsum::sys::DescriptorRoom();
        std::uint64_t more = 0;
        for (int fd; (fd = ::fcntl(probe, F_DUPFD_CLOEXEC, 0)) >= 0; ++more)
            opened.push_back(fd);
        EXPECT_GE(more, counted);
        EXPECT_LE(more, counted + 10) << "more than a few kept aside";
    }
    for (const int fd : opened)
        ::close(fd);
}

}  // namespace
