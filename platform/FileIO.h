// The file operations the digest service and mdsum read files with. One
// backend is linked per platform (POSIX or Win32); tests may link their own
// for the first five, which are all the service uses.
#pragma once

#include <cstdint>
#include <string>

namespace Platform {

// An open file: a descriptor or a Windows handle, widened to a pointer-sized integer.
using FileHandle = std::intptr_t;
inline constexpr FileHandle INVALID_FILE = -1;

// Opens an existing regular file for reading only. Never creates, never
// blocks; returns INVALID_FILE on any failure.
FileHandle FileOpenRead(const char* path) noexcept;

// The file's whole length in bytes, or -1 when the query fails.
std::int64_t FileSize(FileHandle file) noexcept;

// Moves to offset bytes from the start; false on failure.
bool FileSeek(FileHandle file, std::uint64_t offset) noexcept;

// Reads up to size bytes. False on failure; true with *read == 0 at end of file.
bool FileRead(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read) noexcept;

void FileClose(FileHandle file) noexcept;

// ---- Reading any file to its end (mdsum) -----------------------------------
// A digest can be taken of anything that yields bytes: a regular file, read
// to its end whatever length it reports (procfs and sysfs files report 0 or
// a page), and a stream (FIFO, pipe, device, socket), read to its end once.
// A directory is not refused here: POSIX opens it and its read reports why
// it yields nothing (EISDIR on Linux), as any failed read does; Windows
// refuses the open itself, with its own reason. Paths here are the tool's
// own: bytes as given on POSIX, UTF-8 on Windows, opened through the wide API
// so that any name opens whatever the ANSI code page (FileOpenRead, the
// service's open, takes the ANSI code page's bytes).

enum class FileKind { Regular, Stream };

struct FileInfo {
    FileKind kind = FileKind::Regular;
    std::int64_t size = 0;      // the length the system reports; 0 for a stream
    std::uint64_t device = 0;   // with inode, the same for two names of one file
    std::uint64_t inode = 0;
    // When the data was last written, in the system's units (nanoseconds;
    // 100 ns ticks on Windows). Only compared, never shown.
    std::int64_t modified = 0;
};

// Opens path for reading to its end. A FIFO's open waits for its writer, as
// any reader's does. On Windows path may be of any length: it is opened by
// its full name (FullName). On failure returns INVALID_FILE and sets *error
// to the system's reason (errno; GetLastError on Windows).
FileHandle FileOpenAny(const char* path, FileInfo* info, int* error) noexcept;

// Describes an open file, as FileOpenAny did when it opened it. False (and
// *error set) when the query fails.
bool FileDescribe(FileHandle file, FileInfo* info, int* error) noexcept;

// Whether path names a stream, found without opening it: opening a FIFO
// would wake its writer. False for regular files, directories and names that
// do not resolve.
bool PathIsStream(const char* path) noexcept;

// Reads up to size bytes into buffer; as FileRead, with the reason in *error
// on failure.
bool FileReadAny(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read, int* error) noexcept;

#ifdef _WIN32
// The name by which Windows reaches path itself, UTF-8 as path: its full path
// under \\?\ (a share's as \\?\UNC\server\share\...), which has no length
// limit and in which a name joined with '\' is always the file, never a
// device (nul, aux, com1.txt). A path already under \\?\ is kept, with '/'
// taken as '\'. A path under \\.\, and a name that Windows itself takes as
// a device (nul), stay as given. False (and *error set) for a path that is
// not UTF-8, or when memory runs out.
bool FullName(const char* path, std::string& full, int* error) noexcept;
#endif

// The name by which the file that a list names is opened, when not the name
// itself (path empty): on Windows its full name as FullName gives it, except
// that a name Windows takes as a device in a folder (dir/aux, nul) is the
// file of that name in that folder, since a list names files, as the walk
// that made it found them. A name under \\.\ stays the device.
bool ListedFileName(const char* name, std::string& path, int* error) noexcept;

// Tells the system that the file is about to be read once, start to end.
void FileAdviseSequential(FileHandle file) noexcept;

// The system's text for an error code from the functions above.
void FileErrorText(int error, char* text, std::uint32_t size) noexcept;

// The reasons mdsum tells apart, in the backend's error codes: the path
// does not exist (nor a directory on it), the path is a directory, and the
// code a read of a closed standard stream fails with.
bool FileErrorIsMissing(int error) noexcept;
bool FileErrorIsDirectory(int error) noexcept;
int FileErrorClosedStream() noexcept;

}  // namespace Platform
