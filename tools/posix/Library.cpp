// The POSIX implementation of tools/Library.h: dlopen, after a check that
// an ELF file holds all that its headers describe.
#include "tools/Library.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace mdsum::sys {
namespace {

// Reads exactly size bytes at offset; false when the file holds fewer.
bool ReadAt(int fd, void* into, std::size_t size, std::uint64_t offset)
{
    auto* bytes = static_cast<unsigned char*>(into);
    while (size > 0) {
        const ssize_t n = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Whether [offset, offset + count * each) lies within size bytes.
bool Within(std::uint64_t offset, std::uint64_t count, std::uint64_t each, std::uint64_t size)
{
    return offset <= size && (each == 0 || count <= (size - offset) / each);
}

// An ELF file's headers against its length: the program headers, every
// segment's bytes and the section headers must all lie within the file, or
// the loader would map pages past its end and die touching them.
template <typename Ehdr, typename Phdr>
bool ElfCoversHeaders(int fd, std::uint64_t size, std::string& error)
{
    Ehdr eh{};
    if (!ReadAt(fd, &eh, sizeof eh, 0)) {
        error = "file too short for an ELF header";
        return false;
    }
    if (eh.e_phentsize != sizeof(Phdr) || !Within(eh.e_phoff, eh.e_phnum, sizeof(Phdr), size)) {
        error = "file cut short: its program headers lie past its end";
        return false;
    }
    for (std::size_t i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (!ReadAt(fd, &ph, sizeof ph, eh.e_phoff + i * sizeof(Phdr)) || !Within(ph.p_offset, 1, ph.p_filesz, size)) {
            error = "file cut short: a segment lies past its end";
            return false;
        }
    }
    if (eh.e_shnum != 0 && !Within(eh.e_shoff, eh.e_shnum, eh.e_shentsize, size)) {
        error = "file cut short: its section headers lie past its end";
        return false;
    }
    return true;
}

// Whether the file at path holds all that its ELF headers describe. A file
// that is no native ELF object passes, for the loader to refuse in its own words.
bool CoversItsHeaders(const std::string& path, std::string& error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st {};
    unsigned char ident[EI_NIDENT] = {};
    bool ok = true;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, ident, sizeof ident, 0) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        const auto size = static_cast<std::uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            ok = ElfCoversHeaders<Elf64_Ehdr, Elf64_Phdr>(fd, size, error);
        else if (ident[EI_CLASS] == ELFCLASS32)
            ok = ElfCoversHeaders<Elf32_Ehdr, Elf32_Phdr>(fd, size, error);
    }
    ::close(fd);
    if (!ok)
        error = path + ": " + error;
    return ok;
}

}  // namespace

bool HasDirectory(const std::string& path) noexcept
{
    return path.find('/') != std::string::npos;
}

bool PathExists(const std::string& path) noexcept
{
    return ::access(path.c_str(), F_OK) == 0;
}

Library::~Library()
{
    ::dlclose(handle_);
}

void* Library::Symbol(const char* name) const noexcept
{
    return ::dlsym(handle_, name);
}

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error)
{
    // A bare name is the loader's to find; a file named is checked first.
    if (HasDirectory(path) && !CoversItsHeaders(path, error))
        return nullptr;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : path;
        return nullptr;
    }
    try {
        return std::make_unique<Library>(handle);
    } catch (...) {
        ::dlclose(handle);
        throw;
    }
}

bool PluginFileName(const std::string& name, std::string& native, std::string& /*reason*/)
{
    native = name;
    return true;
}

}  // namespace mdsum::sys
