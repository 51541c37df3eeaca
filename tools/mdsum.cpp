// mdsum: prints file digests through a digest plug-in, as a host loads it.
//   mdsum [--plugin PATH] FILE...
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using InitFn = std::int32_t (*)(char*, std::uint32_t);
using GetHashFn = std::int32_t (*)(const char*, char*, std::uint32_t);

// MD2.so beside this executable (the build tree), else in ../lib (an install).
std::string DefaultPluginPath()
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "MD2.so";
    std::string dir(self, static_cast<std::size_t>(n));
    dir.erase(dir.rfind('/') + 1);
    const std::string beside = dir + "MD2.so";
    if (::access(beside.c_str(), F_OK) == 0)
        return beside;
    return dir + "../lib/MD2.so";
}

// A plug-in reports only success or failure; find the reason the way a host
// would, by looking at the file itself.
std::string FailureReason(const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    std::string reason = "Read error";
    if (::fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        reason = std::strerror(EISDIR);
    else if (!S_ISREG(st.st_mode))
        reason = "Not a regular file";
    else if (st.st_size == 0)
        reason = "Empty file, no digest";
    ::close(fd);
    return reason;
}

int Usage()
{
    std::fputs("Usage: mdsum [--plugin PATH] FILE...\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string pluginPath;
    std::vector<const char*> files;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && arg == "--plugin") {
            if (++i == argc)
                return Usage();
            pluginPath = argv[i];
        } else if (options && arg.rfind("--plugin=", 0) == 0) {
            pluginPath = arg.substr(9);
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "mdsum: unrecognized option '%s'\n", argv[i]);
            return Usage();
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.empty())
        return Usage();
    if (pluginPath.empty())
        pluginPath = DefaultPluginPath();

    void* plugin = ::dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "mdsum: cannot load plug-in: %s\n", ::dlerror());
        return 2;
    }
    const auto init = reinterpret_cast<InitFn>(::dlsym(plugin, "Init"));
    const auto getHash = reinterpret_cast<GetHashFn>(::dlsym(plugin, "GetHash"));
    if (init == nullptr || getHash == nullptr) {
        std::fprintf(stderr, "mdsum: %s: not a digest plug-in (Init or GetHash missing)\n", pluginPath.c_str());
        return 2;
    }

    char name[64];
    const std::int32_t digestLength = init(name, sizeof name - 1);
    if (digestLength <= 0 || digestLength > 1024) {
        std::fprintf(stderr, "mdsum: %s: %s reports an invalid digest length %d\n", pluginPath.c_str(), name,
                     digestLength);
        return 2;
    }

    int status = 0;
    std::vector<char> digest(static_cast<std::size_t>(digestLength) + 1);
    for (const char* file : files) {
        const auto max = static_cast<std::uint32_t>(digestLength);
        if (getHash(file, digest.data(), max) != digestLength) {
            std::fprintf(stderr, "mdsum: %s: %s\n", file, FailureReason(file).c_str());
            status = 1;
            continue;
        }
        std::printf("%s  %s\n", digest.data(), file);
    }
    std::fflush(stdout);
    ::dlclose(plugin);
    return status;
}
