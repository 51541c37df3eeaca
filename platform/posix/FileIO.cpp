// POSIX backend. Only regular files open: a directory, FIFO, socket or device
// has no length to probe, and the non-blocking open keeps a FIFO from hanging.
#include "platform/FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform {

FileHandle FileOpenRead(const char* path) noexcept
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return INVALID_FILE;
    struct stat st;
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (S_ISDIR(st.st_mode))
        err = EISDIR;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    if (err != 0) {
        ::close(fd);
        errno = err;  // tells the caller why, as a failed open() would
        return INVALID_FILE;
    }
    // Regular files ignore O_NONBLOCK, but clear it so reads are plain reads.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

std::int64_t FileSize(FileHandle file) noexcept
{
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0)
        return -1;
    return st.st_size;
}

bool FileSeek(FileHandle file, std::uint64_t offset) noexcept
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    return ::lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(-1);
}

bool FileRead(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read) noexcept
{
    ssize_t n;
    do
        n = ::read(static_cast<int>(file), buffer, size);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return false;
    *read = static_cast<std::uint32_t>(n);
    return true;
}

void FileClose(FileHandle file) noexcept
{
    ::close(static_cast<int>(file));
}

}  // namespace Platform
