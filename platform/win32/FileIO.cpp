// Win32 backend. FileOpenRead's path goes to CreateFileA byte for byte, in
// the ANSI code page, as the plug-in's host passes it: the host's own limits
// apply. FileOpenAny's is UTF-8 and goes to CreateFileW by its full path
// under \\?\, so that mdsum opens any name of any length. The opens share
// reading only: others may read the file meanwhile but not write it, and a
// file that is open for writing elsewhere does not open.
// Sizes and offsets are 64-bit, so files of 4 GiB and more are read whole.
#include "platform/FileIO.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <string>
#include <string_view>

namespace Platform {
namespace {

HANDLE ToHandle(FileHandle file) noexcept
{
    return reinterpret_cast<HANDLE>(file);
}

// An error code of this layer's own (bit 29 marks codes that no system
// call returns): the path names a directory.
constexpr DWORD kIsDirectory = 0x20000000u | 21u;

// path as UTF-16; false (with the system's reason) for bytes that are not
// UTF-8. Never throws: out of memory is a failure too.
bool Widen(const char* path, std::wstring& wide, int* error) noexcept
{
    try {
        const int n = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, nullptr, 0);
        if (n <= 0) {
            *error = static_cast<int>(::GetLastError());
            return false;
        }
        wide.resize(static_cast<std::size_t>(n));
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide.data(), n);
        return true;
    } catch (...) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
}

bool StartsWith(const std::wstring& path, const wchar_t* prefix) noexcept
{
    return path.compare(0, std::wcslen(prefix), prefix) == 0;
}

// GetFullPathNameW's full path of path, at any length; empty when it has none.
std::wstring FullPathOf(const std::wstring& path)
{
    wchar_t small[MAX_PATH + 1];
    std::wstring large;
    wchar_t* buffer = small;
    DWORD n = ::GetFullPathNameW(path.c_str(), MAX_PATH + 1, small, nullptr);
    while (n > MAX_PATH && n > large.size()) {  // too long for small: n counts the terminator
        large.resize(n);
        buffer = large.data();
        n = ::GetFullPathNameW(path.c_str(), n, buffer, nullptr);
    }
    return std::wstring(buffer, n);
}

// A full path (C:\..., \\server\share\...) under \\?\.
std::wstring Verbatim(const std::wstring& resolved)
{
    if (resolved.starts_with(L"\\\\?\\"))
        return resolved;
    if (resolved.starts_with(L"\\\\"))
        return L"\\\\?\\UNC" + resolved.substr(1);  // \\server\share -> \\?\UNC\server\share
    return L"\\\\?\\" + resolved;
}

// path as FullName describes it, in UTF-16; with alwaysFile, as
// ListedFileName does. False when memory runs out.
bool FullWide(const std::wstring& path, std::wstring& full, bool alwaysFile) noexcept
{
    try {
        full = path;
        if (StartsWith(path, L"\\\\?\\")) {
            // Already the system's own name; no name holds '/', so it can only
            // be meant as a separator (a walk's name printed under this root).
            for (std::size_t i = 4; i < full.size(); ++i)
                if (full[i] == L'/')
                    full[i] = L'\\';
            return true;
        }
        if (path.empty() || StartsWith(path, L"\\\\.\\"))
            return true;  // the device namespace: as given
        const std::wstring resolved = FullPathOf(path);
        if (resolved.empty())
            return true;  // no full path: the open says why
        if (!resolved.starts_with(L"\\\\.\\")) {
            full = Verbatim(resolved);
            return true;
        }
        // A name Windows takes as a device (nul, dir/aux, com1.txt): the device,
        // as given, or the file of that name in its folder.
        if (!alwaysFile)
            return true;
        const std::size_t cut = path.find_last_of(L"\\/:");
        const std::wstring folder = cut == std::wstring::npos ? L"." : path.substr(0, cut + 1);
        std::wstring joined = FullPathOf(folder);
        if (joined.empty())
            return true;
        if (!joined.ends_with(L'\\'))
            joined.push_back(L'\\');
        full = Verbatim(joined + path.substr(cut == std::wstring::npos ? 0 : cut + 1));
        return true;
    } catch (...) {
        return false;
    }
}

// The UTF-8 name of path as FullWide gives it.
bool FullUtf8(const char* path, std::string& full, int* error, bool alwaysFile) noexcept
{
    std::wstring wide;
    std::wstring wideFull;
    if (!Widen(path, wide, error))
        return false;
    wide.pop_back();  // Widen's terminator
    if (!FullWide(wide, wideFull, alwaysFile)) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    try {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, wideFull.data(), static_cast<int>(wideFull.size()), nullptr, 0,
                                            nullptr, nullptr);
        full.assign(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, wideFull.data(), static_cast<int>(wideFull.size()), full.data(), n, nullptr,
                              nullptr);
        return true;
    } catch (...) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
}

}  // namespace

bool FullName(const char* path, std::string& full, int* error) noexcept
{
    return FullUtf8(path, full, error, false);
}

bool ListedFileName(const char* name, std::string& path, int* error) noexcept
{
    return FullUtf8(name, path, error, true);
}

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

bool FileDescribe(FileHandle file, FileInfo* info, int* error) noexcept
{
    const DWORD type = ::GetFileType(ToHandle(file));
    if (type != FILE_TYPE_DISK) {
        *info = FileInfo{};
        info->kind = FileKind::Stream;
        return true;
    }
    BY_HANDLE_FILE_INFORMATION about;
    if (!::GetFileInformationByHandle(ToHandle(file), &about)) {
        // Some handles (wine's for a redirected standard input) tell their
        // size but not their identity: a file with no identity to compare.
        const DWORD why = ::GetLastError();
        LARGE_INTEGER size;
        if (!::GetFileSizeEx(ToHandle(file), &size)) {
            *error = static_cast<int>(why);
            return false;
        }
        *info = FileInfo{};
        info->size = size.QuadPart;
        return true;
    }
    info->kind = FileKind::Regular;
    info->size = static_cast<std::int64_t>((static_cast<std::uint64_t>(about.nFileSizeHigh) << 32) | about.nFileSizeLow);
    info->device = about.dwVolumeSerialNumber;
    info->inode = (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow;
    info->modified = static_cast<std::int64_t>((static_cast<std::uint64_t>(about.ftLastWriteTime.dwHighDateTime) << 32) |
                                               about.ftLastWriteTime.dwLowDateTime);
    return true;
}

FileHandle FileOpenAny(const char* path, FileInfo* info, int* error) noexcept
{
    std::wstring given;
    std::wstring wide;
    if (!Widen(path, given, error))
        return INVALID_FILE;
    given.pop_back();  // Widen's terminator
    if (!FullWide(given, wide, false)) {
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return INVALID_FILE;
    }
    // Sharing reading only, as FileOpenRead: nobody rewrites the file while it is read.
    const HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        // A directory does not open without backup semantics: say what it is.
        const DWORD attributes = why == ERROR_ACCESS_DENIED ? ::GetFileAttributesW(wide.c_str()) : 0;
        const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        *error = static_cast<int>(directory ? kIsDirectory : why);
        return INVALID_FILE;
    }
    const FileHandle handle = reinterpret_cast<FileHandle>(file);
    if (!FileDescribe(handle, info, error)) {
        ::CloseHandle(file);
        return INVALID_FILE;
    }
    return handle;
}

bool PathIsStream(const char* path) noexcept
{
    // Devices and named pipes live under \\.\; everything else is a file or a directory.
    return path[0] == '\\' && path[1] == '\\' && path[2] == '.' && path[3] == '\\';
}

bool FileReadAny(FileHandle file, void* buffer, std::uint32_t size, std::uint32_t* read, int* error) noexcept
{
    DWORD got = 0;
    if (!::ReadFile(ToHandle(file), buffer, size, &got, nullptr)) {
        const DWORD why = ::GetLastError();
        if (why == ERROR_BROKEN_PIPE) {  // a pipe's writer has gone: its end
            *read = 0;
            return true;
        }
        *error = static_cast<int>(why);
        return false;
    }
    *read = got;
    return true;
}

void FileAdviseSequential(FileHandle /*file*/) noexcept
{
    // The open already asked for sequential scanning.
}

void FileErrorText(int error, char* text, std::uint32_t size) noexcept
{
    if (size == 0)
        return;
    if (static_cast<DWORD>(error) == kIsDirectory) {
        lstrcpynA(text, "Is a directory", static_cast<int>(size));
        return;
    }
    // The system's text in UTF-8, as mdsum writes every text.
    wchar_t wide[512];
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               static_cast<DWORD>(error), 0, wide, static_cast<DWORD>(sizeof wide / sizeof wide[0]),
                               nullptr);
    while (n > 0 && (wide[n - 1] == L'\n' || wide[n - 1] == L'\r' || wide[n - 1] == L'.' || wide[n - 1] == L' '))
        --n;
    const int bytes = n == 0 ? 0
                             : ::WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(n), text,
                                                     static_cast<int>(size - 1), nullptr, nullptr);
    if (bytes <= 0)
        lstrcpynA(text, "Unknown error", static_cast<int>(size));
    else
        text[bytes] = '\0';
}

bool FileErrorIsMissing(int error) noexcept
{
    const auto code = static_cast<DWORD>(error);
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

bool FileErrorIsDirectory(int error) noexcept
{
    return static_cast<DWORD>(error) == kIsDirectory;
}

int FileErrorClosedStream() noexcept
{
    return ERROR_INVALID_HANDLE;
}

}  // namespace Platform
