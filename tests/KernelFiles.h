// Kernel files whose size says nothing about what a read yields: procfs files
// measure 0 bytes and yield text, sysfs attributes measure a page and yield a
// few bytes. Neither size is the file's, so none of them has a digest.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

struct KernelFile {
    const char* what;
    const char* path;
};

// Those of the files that exist here and misstate their size right now; the
// others are named in skipped.
inline std::vector<KernelFile> MisstatedKernelFiles(std::string* skipped = nullptr)
{
    static constexpr KernelFile kFiles[] = {
        {"procfs file that measures 0 bytes", "/proc/version"},
        {"procfs file of the calling process that measures 0 bytes", "/proc/self/status"},
        {"sysfs file that measures more than it yields", "/sys/devices/system/cpu/online"},
    };
    std::vector<KernelFile> found;
    for (const KernelFile& f : kFiles) {
        struct stat st;
        std::ifstream in(f.path, std::ios::binary);
        const std::string bytes = in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
        if (::stat(f.path, &st) == 0 && !bytes.empty() && static_cast<std::size_t>(st.st_size) != bytes.size())
            found.push_back(f);
        else if (skipped != nullptr)
            *skipped += std::string(skipped->empty() ? "" : ", ") + f.path;
    }
    return found;
}

}  // namespace testsupport
