// UTF-8 on mdsum's side, UTF-16 on the system's: the two conversions the
// Windows sources share.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace mdsum::sys {

// text as UTF-16; empty when text is empty or (with MB_ERR_INVALID_CHARS in
// flags) not valid UTF-8.
inline std::wstring Widen(std::string_view text, DWORD flags)
{
    if (text.empty())
        return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (n <= 0)
        return {};
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// length UTF-16 units of text as UTF-8.
inline std::string Narrow(const wchar_t* text, std::size_t length)
{
    if (length == 0)
        return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string narrow(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr, nullptr);
    return narrow;
}

}  // namespace mdsum::sys
