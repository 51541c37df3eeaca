// The read floor of a tree: what it costs any program to read every regular
// file under a directory, with nothing digested. Per directory: one open,
// the listing (each entry's type from d_type, a stat only where the type is
// unknown), and per file openat relative to the directory's descriptor,
// read until the end and close. The directories are shared out among the
// threads as they are found. With more than one thread each has a descriptor
// table of its own (Linux: unshare(CLONE_FILES)), since every open and close
// takes its table's lock, which threads sharing one table queue on;
// --shared-table keeps the one table. It prints the files and bytes read, so
// that a run can be checked against the tree.
//
//     read_floor [-j N] [--shared-table] DIR...   (N threads, default 1; 0: one per processor)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The directories still to read, shared by every thread; the run ends when
// none is queued and none is being read (a directory being read may queue more).
class Queue {
public:
    void Push(std::string dir)
    {
        {
            const std::lock_guard lock(mutex_);
            dirs_.push_back(std::move(dir));
        }
        ready_.notify_one();
    }

    bool Pop(std::string& dir)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !dirs_.empty() || busy_ == 0; });
        if (dirs_.empty())
            return false;
        dir = std::move(dirs_.front());
        dirs_.pop_front();
        ++busy_;
        return true;
    }

    void Done()
    {
        bool over = false;
        {
            const std::lock_guard lock(mutex_);
            over = --busy_ == 0 && dirs_.empty();
        }
        if (over)
            ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::string> dirs_;
    int busy_ = 0;
};

struct Totals {
    std::atomic<std::uint64_t> files{0};
    std::atomic<std::uint64_t> bytes{0};
};

constexpr std::size_t kBufferBytes = 128u << 10;

// Directories are opened by path, so a thread needs no descriptor that
// another opened: its own table from the start serves it.
void ReadDirectory(const std::string& path, Queue& queue, Totals& totals, unsigned char* buffer)
{
    const int dirFd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return;
    }
    std::uint64_t files = 0, bytes = 0;
    while (const dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
            continue;
        unsigned type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            queue.Push(path + "/" + d->d_name);
            continue;
        }
        if (type != DT_REG)
            continue;
        const int fd = ::openat(dirFd, d->d_name, O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        for (;;) {
            const ssize_t n = ::read(fd, buffer, kBufferBytes);
            if (n <= 0)
                break;
            bytes += static_cast<std::uint64_t>(n);
        }
        ::close(fd);
        ++files;
    }
    ::closedir(dir);
    totals.files += files;
    totals.bytes += bytes;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned jobs = 1;
    bool sharedTable = false;
    int first = 1;
    for (;;) {
        if (argc > first + 1 && std::strcmp(argv[first], "-j") == 0) {
            jobs = static_cast<unsigned>(std::strtoul(argv[first + 1], nullptr, 10));
            first += 2;
        } else if (argc > first && std::strcmp(argv[first], "--shared-table") == 0) {
            sharedTable = true;
            first += 1;
        } else {
            break;
        }
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: read_floor [-j N] [--shared-table] DIR...\n");
        return 2;
    }
    if (jobs == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        jobs = ::sched_getaffinity(0, sizeof set, &set) == 0 ? static_cast<unsigned>(CPU_COUNT(&set)) : 1;
    }
    Queue queue;
    Totals totals;
    for (int i = first; i < argc; ++i)
        queue.Push(argv[i]);
    const auto work = [&] {
#if defined(__linux__)
        if (!sharedTable && jobs > 1)
            (void)::unshare(CLONE_FILES);
#endif
        std::vector<unsigned char> buffer(kBufferBytes);
        for (std::string dir; queue.Pop(dir); queue.Done())
            ReadDirectory(dir, queue, totals, buffer.data());
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < jobs; ++t)
        threads.emplace_back(work);
    work();
    for (std::thread& t : threads)
        t.join();
    std::printf("%llu files, %llu bytes\n", static_cast<unsigned long long>(totals.files.load()),
                static_cast<unsigned long long>(totals.bytes.load()));
    return 0;
}
