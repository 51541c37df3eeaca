// The POSIX implementation of tools/Library.h: dlopen of the file opened
// once, after a check that it is a regular file and, an ELF file, holds all
// that its headers describe.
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
#include <string>

#include "tools/SystemReason.h"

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

// Whether the open file of size bytes holds all that its ELF headers
// describe. A file that is no native ELF object passes, for the loader to
// refuse in its own words.
bool CoversItsHeaders(int fd, std::uint64_t size, std::string& error)
{
    unsigned char ident[EI_NIDENT] = {};
    if (!ReadAt(fd, ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return true;
    if (ident[EI_CLASS] == ELFCLASS64)
        return ElfCoversHeaders<Elf64_Ehdr, Elf64_Phdr>(fd, size, error);
    if (ident[EI_CLASS] == ELFCLASS32)
        return ElfCoversHeaders<Elf32_Ehdr, Elf32_Phdr>(fd, size, error);
    return true;
}

// Every occurrence of from in text replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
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
    // The system loader's own search would load a file that was never
    // checked: a bare name is refused.
    if (!HasDirectory(path)) {
        error = path + ": not found beside mdsum or in its plug-in directory (give the plug-in's path)";
        return nullptr;
    }
    // Opened once, and loaded through that descriptor, so that the file
    // checked is the file loaded. Not waiting: a FIFO's open would wait for
    // a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = path + ": " + SystemReason(errno);
        return nullptr;
    }
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": " + SystemReason(errno);
        return nullptr;
    }
    // A FIFO or device would never end or never map.
    if (!S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return nullptr;
    }
    if (!CoversItsHeaders(fd, static_cast<std::uint64_t>(st.st_size), error)) {
        error = path + ": " + error;
        return nullptr;
    }
    // Without /proc the path is loaded, the file checked above.
    const std::string viaDescriptor = "/proc/self/fd/" + std::to_string(fd);
    const std::string& loaded = ::access(viaDescriptor.c_str(), F_OK) == 0 ? viaDescriptor : path;
    void* handle = ::dlopen(loaded.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? Replaced(why, viaDescriptor, path) : path;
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
