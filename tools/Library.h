// Finding and loading a shared library (the digest plug-in), and the name
// its functions are given for a file. One implementation per system
// (tools/posix/Library.cpp, tools/win32/Library.cpp).
#pragma once

#include <memory>
#include <string>

namespace mdsum::sys {

// Whether a path names a directory as well as a file ("dir/MD2.so"), not a
// bare file name.
bool HasDirectory(const std::string& path) noexcept;

// Whether path names something that exists.
bool PathExists(const std::string& path) noexcept;

// A shared library, loaded for as long as the object lives.
class Library {
public:
    explicit Library(void* handle) noexcept : handle_(handle) {}
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The address of an exported symbol; null when there is none.
    void* Symbol(const char* name) const noexcept;

private:
    void* handle_;  // the system's handle of the loaded library
};

// Loads the library at path; never a bare name, which the system's loader
// would look for in places of its own (on POSIX its search path, on
// Windows the current directory too) and load unchecked. On POSIX the file
// is opened once, refused unless it is a regular file, checked to hold all
// that its headers describe, so that a file cut short is refused rather
// than mapped past its end, and loaded through that descriptor. On failure
// returns null with the reason in error.
std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error);

// The name a plug-in's GetHash is given for mdsum's name of a file: the same
// bytes on POSIX; on Windows the name in the ANSI code page, in which the
// host passes names. False with the reason when the name has no such form.
bool PluginFileName(const std::string& name, std::string& native, std::string& reason);

}  // namespace mdsum::sys
