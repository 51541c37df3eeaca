// How the Windows walk starts a directory listing, apart so that a test can
// stand in for the system's FindFirstFileExW and refuse what XP refuses.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace mdsum::sys {

using FindFirstFunction = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS, LPVOID, DWORD);

// FindFirstFileExW over pattern, asking for the basic information (no short
// names to make up) in large fetches (fewer calls into the file system) where
// the system takes them, as Windows 7 and later do; where it refuses them
// (ERROR_INVALID_PARAMETER, as XP and Vista do), the standard information
// in plain fetches. INVALID_HANDLE_VALUE with the system's error otherwise.
HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW& data, FindFirstFunction find = ::FindFirstFileExW);

}  // namespace mdsum::sys
