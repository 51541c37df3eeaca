// Win32 backend. The path goes to CreateFileA byte for byte, in the ANSI code
// page. The open shares reading only: others may read the file meanwhile but
// not write it, and a file that is open for writing elsewhere does not open.
// Sizes and offsets are 64-bit, so files of 4 GiB and more are read whole.
#include "platform/FileIO.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace Platform {
namespace {

HANDLE ToHandle(FileHandle file) noexcept
{
    return reinterpret_cast<HANDLE>(file);
}

}  // namespace

FileHandle FileOpenRead(const char* path) noexcept
{
    const HANDLE file = ::CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return INVALID_FILE;
    // Only disk files: a pipe, console or device has no length to probe, and
    // reading one could block. CreateFileA itself refuses a directory.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        ::CloseHandle(file);
        ::SetLastError(ERROR_INVALID_FUNCTION);
        return INVALID_FILE;
    }
    return reinterpret_cast<FileHandle>(file);
}

std::int64_t FileSize(FileHandle file) noexcept
{
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(ToHandle(file), &size))
        return -1;
    return size.QuadPart;
}

bool FileSeek(FileHandle file, std::uint64_t offset) noexcept
{
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return false;
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(ToHandle(file), distance, nullptr, FILE_BEGIN) != FALSE;
}

bool FileRead(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read) noexcept
{
    DWORD got = 0;
    if (!::ReadFile(ToHandle(file), buffer, size, &got, nullptr))
        return false;
    *read = got;
    return true;
}

void FileClose(FileHandle file) noexcept
{
    ::CloseHandle(ToHandle(file));
}

}  // namespace Platform
