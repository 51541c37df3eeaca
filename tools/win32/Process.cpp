// The Windows implementation of tools/Process.h, on the API of Windows 2000
// and XP: the command line read as UTF-16 and given in UTF-8.
#include "tools/Process.h"

#include "tools/win32/Utf16.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cwchar>
#include <stdexcept>

namespace mdsum::sys {

// The C runtime's own parse of the UTF-16 command line, the one wmain is
// given: quotes and backslashes as every Windows program reads them, and
// wildcards that are not quoted expanded into the names they match, since
// no Windows shell expands them (*.iso).
extern "C" __declspec(dllimport) int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env,
                                                            int expandWildcards, struct StartupInfo* info);
struct StartupInfo {
    int newMode;
};

std::vector<std::string> Arguments(int /*argc*/, char** /*argv*/)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    StartupInfo info{0};
    if (__wgetmainargs(&count, &wide, &environment, 1, &info) < 0 || wide == nullptr)
        throw std::runtime_error("cannot read the command line");
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i)
        arguments.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    return arguments;
}

std::uint64_t DescriptorRoom() noexcept
{
    return 0;  // handles have no per-process limit that mdsum could reach
}

std::string ExecutableDir()
{
    std::wstring self(32768, L'\0');
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    if (n == 0 || n >= self.size())
        return "";
    std::string dir = Narrow(self.data(), n);
    const std::size_t slash = dir.find_last_of("\\/");
    if (slash == std::string::npos)
        return "";
    dir.erase(slash + 1);
    return dir;
}

}  // namespace mdsum::sys
