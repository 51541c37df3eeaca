// The five file operations the digest service reads files with. One backend
// is linked per platform (POSIX or Win32); tests may link their own.
#pragma once

#include <cstdint>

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

}  // namespace Platform
