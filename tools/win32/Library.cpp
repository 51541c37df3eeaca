// The Windows implementation of tools/Library.h, on the API of Windows 2000
// and XP: names in UTF-8 on mdsum's side, UTF-16 on the system's, and the
// plug-in's names of files in the ANSI code page.
#include "tools/Library.h"

#include "tools/SystemReason.h"
#include "tools/win32/Utf16.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace mdsum::sys {

bool HasDirectory(const std::string& path) noexcept
{
    return path.find_first_of("\\/:") != std::string::npos;
}

bool PathExists(const std::string& path) noexcept
{
    try {
        const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
        return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
    } catch (...) {
        return false;
    }
}

Library::~Library()
{
    ::FreeLibrary(static_cast<HMODULE>(handle_));
}

void* Library::Symbol(const char* name) const noexcept
{
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::unique_ptr<Library> OpenLibrary(const std::string& path, std::string& error)
{
    // A bare name would be looked for in the current directory, among
    // others: only a path that says where the plug-in is gets loaded.
    if (!HasDirectory(path)) {
        error = path + ": not found beside mdsum.exe (give the plug-in's path)";
        return nullptr;
    }
    const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
    if (wide.empty()) {
        error = path + ": " + SystemReason(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    std::wstring full(32768, L'\0');
    const DWORD n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0 || n >= full.size()) {
        error = path + ": " + SystemReason(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    full.resize(n);
    // The plug-in's own imports are looked for beside it first.
    const HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        error = path + ": " + SystemReason(static_cast<int>(::GetLastError()));
        return nullptr;
    }
    try {
        return std::make_unique<Library>(module);
    } catch (...) {
        ::FreeLibrary(module);
        throw;
    }
}

bool PluginFileName(const std::string& name, std::string& native, std::string& reason)
{
    if (::GetACP() == CP_UTF8) {
        native = name;
        return true;
    }
    const std::wstring wide = Widen(name, MB_ERR_INVALID_CHARS);
    // No best fit: a name that the code page cannot carry must not become
    // the name of some other file.
    BOOL lossy = FALSE;
    const int n = wide.empty() ? 0
                               : ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                                                       static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
    if (n > 0 && !lossy) {
        native.assign(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), native.data(),
                              n, nullptr, &lossy);
        if (!lossy)
            return true;
    }
    reason = "name not representable in the ANSI code page";
    return false;
}

}  // namespace mdsum::sys
