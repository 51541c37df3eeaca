#include "tools/PluginLoader.h"

#include "tools/PluginSource.h"
#include "tools/Library.h"
#include "tools/Process.h"

#ifndef MDSUM_PLUGIN_RELDIR
#error "MDSUM_PLUGIN_RELDIR must name the plug-in directory relative to mdsum's (the build sets it)"
#endif

namespace mdsum {
namespace {

// Longer digest texts than this are taken for a broken Init.
constexpr std::int32_t kMaxDigestLength = 1024;

template <typename Function>
Function SymbolAs(const sys::Library& library, const char* name)
{
    return reinterpret_cast<Function>(library.Symbol(name));
}

}  // namespace

std::string ResolvePluginPath(const std::string& name)
{
    if (sys::HasDirectory(name))
        return name;
    const std::string dir = sys::ExecutableDir();
    if (!dir.empty()) {
        for (const std::string& candidate : {dir + name, dir + MDSUM_PLUGIN_RELDIR + "/" + name})
            if (sys::PathExists(candidate))
                return candidate;
    }
    return name;
}

std::unique_ptr<DigestSource> LoadPlugin(const std::string& name, const FileIdentity& output, std::string& error)
{
    const std::string path = ResolvePluginPath(name);
    std::string why;
    std::unique_ptr<sys::Library> library = sys::OpenLibrary(path, why);
    if (library == nullptr) {
        error = "cannot load plug-in: " + why;
        return nullptr;
    }
    const auto init = SymbolAs<PluginInit>(*library, "Init");
    const auto getHash = SymbolAs<PluginGetHash>(*library, "GetHash");
    if (init == nullptr || getHash == nullptr) {
        error = path + ": not a digest plug-in (Init or GetHash missing)";
        return nullptr;
    }
    char algorithm[64] = {};
    const std::int32_t length = init(algorithm, sizeof algorithm - 1);
    algorithm[sizeof algorithm - 1] = '\0';
    if (algorithm[0] == '\0') {
        error = path + ": plug-in names no algorithm";
        return nullptr;
    }
    if (length <= 0 || length > kMaxDigestLength) {
        error = path + ": plug-in " + algorithm + " reports an invalid digest length " + std::to_string(length);
        return nullptr;
    }
    return std::make_unique<PluginSource>(std::move(library), getHash, algorithm, static_cast<std::size_t>(length),
                                          output);
}

}  // namespace mdsum
