// POSIX backend. FileOpenRead opens regular files only: a directory, FIFO,
// socket or device has no length to probe, and the non-blocking open keeps a
// FIFO from hanging. FileOpenAny opens anything, a directory too.
#include "platform/FileIO.h"

#include <cerrno>
#include <cstring>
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

namespace {

void Describe(const struct stat& st, FileInfo* info) noexcept
{
    info->kind = S_ISREG(st.st_mode) ? FileKind::Regular : FileKind::Stream;
    info->size = S_ISREG(st.st_mode) ? st.st_size : 0;
    info->device = st.st_dev;
    info->inode = st.st_ino;
    info->modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

FileHandle FileOpenAny(const char* path, FileInfo* info, int* error) noexcept
{
    int fd;
    do
        fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        *error = errno;
        return INVALID_FILE;
    }
    // A directory is opened too: its read then fails with the system's
    // reason (EISDIR), or whatever error that read meets.
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        *error = errno;
        ::close(fd);
        return INVALID_FILE;
    }
    Describe(st, info);
    return fd;
}

bool FileDescribe(FileHandle file, FileInfo* info, int* error) noexcept
{
    struct stat st;
    if (::fstat(static_cast<int>(file), &st) != 0) {
        *error = errno;
        return false;
    }
    Describe(st, info);
    return true;
}

bool PathIsStream(const char* path) noexcept
{
    struct stat st;
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool FileReadAny(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read, int* error) noexcept
{
    if (FileRead(file, buffer, size, read))
        return true;
    *error = errno;
    return false;
}

bool ListedFileName(const char*, std::string& path, int*) noexcept
{
    path.clear();  // a listed name is opened as it is
    return true;
}

void FileAdviseSequential(FileHandle file) noexcept
{
    // Only a hint: a larger read-ahead window for one pass over the file.
    (void)::posix_fadvise(static_cast<int>(file), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void FileErrorText(int error, char* text, std::uint32_t size) noexcept
{
    if (size == 0)
        return;
    // The XSI strerror_r fills text; the GNU one may return a static string instead.
    const auto copy = [&](const char* from) {
        if (from != text)
            std::strncpy(text, from, size - 1);
        text[size - 1] = '\0';
    };
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
    copy(::strerror_r(error, text, size));
#else
    if (::strerror_r(error, text, size) != 0)
        copy("Unknown error");
#endif
}

bool FileErrorIsMissing(int error) noexcept
{
    return error == ENOENT;
}

bool FileErrorIsDirectory(int error) noexcept
{
    return error == EISDIR;
}

int FileErrorClosedStream() noexcept
{
    return EBADF;
}

}  // namespace Platform
