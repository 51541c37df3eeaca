// The Windows side of the tree walk (tools/WalkSystem.h), on the API of
// Windows XP, with Windows 7's faster listing where the system takes it.
// Names are UTF-8 on this side and UTF-16 on the system's. The walk prints
// names joined with '/', so that its lines read as they do on POSIX and need
// no escaping, and reaches them by the root's full path under \\?\ joined
// with '\': there an entry named nul, aux or com1.txt is the file found, not
// the device, and no path is too long. A reparse point (a symbolic link or a
// junction) is taken as a link; a directory is known again by its volume
// and file index.
#include "tools/WalkSystem.h"
#include "tools/win32/WalkFind.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <vector>

#include "platform/FileIO.h"
#include "tools/SystemReason.h"
#include "tools/win32/Utf16.h"

namespace mdsum::sys {
namespace {

// What path leads to, following reparse points: its attributes and id;
// false with the system's error when it leads nowhere or cannot be opened.
bool Resolve(const std::wstring& path, DWORD& attributes, DirectoryId& id, DWORD& error)
{
    // No access asked for: attributes and the id can be read of any file,
    // and a directory opens only with backup semantics.
    const HANDLE file = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = ::GetLastError();
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    const bool ok = ::GetFileInformationByHandle(file, &info) != FALSE;
    error = ok ? 0 : ::GetLastError();
    ::CloseHandle(file);
    if (!ok)
        return false;
    attributes = info.dwFileAttributes;
    id = {info.dwVolumeSerialNumber, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    return true;
}

std::string Reason(DWORD error)
{
    return SystemReason(static_cast<int>(error));
}

// Windows 7's values, which the XP headers lack.
constexpr auto kFindExInfoBasic = static_cast<FINDEX_INFO_LEVELS>(1);
constexpr DWORD kFindFirstExLargeFetch = 2;

}  // namespace

HANDLE FindFirst(const wchar_t* pattern, WIN32_FIND_DATAW& data, FindFirstFunction find)
{
    const HANDLE first = find(pattern, kFindExInfoBasic, &data, FindExSearchNameMatch, nullptr, kFindFirstExLargeFetch);
    if (first != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_INVALID_PARAMETER)
        return first;
    return find(pattern, FindExInfoStandard, &data, FindExSearchNameMatch, nullptr, 0);
}

namespace {

// Windows opens every name whole: no directory is held, and a directory is
// known by what its name resolves to.
class Win32WalkSystem final : public WalkSystem {
public:
    std::string SystemRoot(const std::string& root) const override
    {
        std::string full;
        int error = 0;
        // A root with no full name (not UTF-8) is looked up as given, and fails so.
        return Platform::FullName(root.c_str(), full, &error) ? full : std::string();
    }

    std::string SystemJoin(const std::string& dir, const std::string& base) const override
    {
        std::string name;
        name.reserve(dir.size() + 1 + base.size());
        name.append(dir);
        if (!name.ends_with('\\'))
            name.push_back('\\');
        return name.append(base);
    }

    bool IsDirectory(const std::string& root) const override
    {
        const std::wstring wide = Widen(root, MB_ERR_INVALID_CHARS);
        DWORD attributes = 0;
        DWORD error = 0;
        DirectoryId id;
        return !wide.empty() && Resolve(wide, attributes, id, error) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }

    bool Open(const std::string& path, const Directory*, std::size_t, OpenedDirectory& opened,
              std::string& reason) const override
    {
        const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
        DWORD attributes = 0;
        DWORD error = 0;
        if (wide.empty() || !Resolve(wide, attributes, opened.id, error)) {
            reason = Reason(wide.empty() ? ERROR_INVALID_NAME : error);
            return false;
        }
        return true;
    }

    bool List(const std::string& path, const OpenedDirectory&, std::vector<DirectoryEntry>& entries,
              std::string& reason) const override
    {
        std::wstring pattern = Widen(path, MB_ERR_INVALID_CHARS);
        if (pattern.empty()) {
            reason = Reason(ERROR_INVALID_NAME);
            return false;
        }
        if (pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':')
            pattern.push_back(L'\\');
        pattern.push_back(L'*');
        WIN32_FIND_DATAW data;
        const HANDLE find = FindFirst(pattern.c_str(), data);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES)
                return true;  // nothing in it
            reason = Reason(error);
            return false;
        }
        do {
            const std::wstring_view base = data.cFileName;
            if (base != L"." && base != L"..")
                entries.push_back({Narrow(data.cFileName, std::wcslen(data.cFileName)), data.dwFileAttributes});
        } while (::FindNextFileW(find, &data));
        const DWORD error = ::GetLastError();
        ::FindClose(find);
        if (error != ERROR_NO_MORE_FILES)
            reason = Reason(error);
        return true;
    }

    // A reparse point (a symbolic link or a junction) is a link; the
    // listing's attributes tell a plain file or directory without another
    // call, and a directory's id is read when it is opened.
    bool Classify(const std::string& name, std::size_t, const Directory*, const DirectoryEntry& entry,
                  bool followLinks, EntryKind& kind, std::string& reason) const override
    {
        const bool link = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool directory = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        kind = EntryKind::Skip;
        if (!link) {
            kind = directory ? EntryKind::Directory : EntryKind::File;
            return true;
        }
        if (directory && !followLinks)
            return true;  // a link to a directory, not followed: nothing to resolve
        const std::wstring wide = Widen(name, MB_ERR_INVALID_CHARS);
        DWORD target = 0;
        DWORD error = 0;
        DirectoryId id;
        if (wide.empty() || !Resolve(wide, target, id, error)) {
            reason = Reason(wide.empty() ? ERROR_INVALID_NAME : error);
            return false;
        }
        if ((target & FILE_ATTRIBUTE_DIRECTORY) == 0)
            kind = EntryKind::File;  // a link to a file is the file
        else if (followLinks)
            kind = EntryKind::Directory;
        return true;
    }

    bool ListedAsDirectory(const DirectoryEntry& entry) const noexcept override
    {
        return (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    }

    bool EndsWithSeparator(const std::string& path) const noexcept override
    {
        return path.ends_with('/') || path.ends_with('\\') || path.ends_with(':');
    }
};

}  // namespace

std::shared_ptr<const WalkSystem> NativeWalkSystem()
{
    return std::make_shared<Win32WalkSystem>();
}

}  // namespace mdsum::sys
