// The Windows implementation of tools/Walk.h, on the API of Windows 2000 and
// XP. Names are UTF-8 on this side and UTF-16 on the system's; names are
// joined with '/', which Windows takes as a separator, so that a walk's
// lines read as they do on POSIX and need no escaping. A reparse point
// (a symbolic link or a junction) is taken as a link; a directory is known
// again by its volume and file index.
#include "tools/Walk.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <utility>
#include <vector>

#include "tools/DigestSource.h"
#include "tools/win32/Utf16.h"

namespace mdsum::sys {
namespace {

// What a directory is known by: its volume and its index on the volume.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

// What path leads to, following reparse points: its attributes and id;
// false with the system's error when it leads nowhere or cannot be opened.
bool Resolve(const std::wstring& path, DWORD& attributes, FileId& id, DWORD& error)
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
    id = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
    return true;
}

class WindowsTreeWalk final : public TreeWalk {
public:
    WindowsTreeWalk(const std::string& root, const FileId& id, bool followLinks) : follow_(followLinks)
    {
        Enter(root, id);
    }

    bool Next(WalkEntry& entry) override
    {
        for (;;) {
            if (!pending_.name.empty()) {
                entry = std::move(pending_);
                pending_ = {};
                return true;
            }
            if (levels_.empty())
                return false;
            Level& level = levels_.back();
            if (level.next == level.entries.size()) {
                levels_.pop_back();
                continue;
            }
            const Found found = std::move(level.entries[level.next++]);
            if (Step(Join(level.path, found.name), found.attributes, entry))
                return true;
        }
    }

private:
    struct Found {
        std::string name;
        DWORD attributes = 0;
    };

    // One directory on the current path: its entries, read and sorted when
    // it was entered, and the one to visit next.
    struct Level {
        std::string path;
        std::vector<Found> entries;
        std::size_t next = 0;
        FileId id;
    };

    static std::string Join(const std::string& dir, const std::string& base)
    {
        std::string name;
        name.reserve(dir.size() + 1 + base.size());
        name.append(dir);
        if (!name.ends_with('/') && !name.ends_with('\\') && !name.ends_with(':'))
            name.push_back('/');
        name.append(base);
        return name;
    }

    // Visits one entry: true with entry set when it is a file or a report;
    // false when it was entered or passed over.
    bool Step(std::string name, DWORD attributes, WalkEntry& entry)
    {
        const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!link && !directory) {
            entry = {std::move(name), {}};
            return true;
        }
        if (link && directory && !follow_)
            return false;  // a link to a directory, not followed: nothing to resolve
        const std::wstring wide = Widen(name, MB_ERR_INVALID_CHARS);
        DWORD target = 0;
        FileId id;
        DWORD error = 0;
        if (wide.empty() || !Resolve(wide, target, id, error)) {
            entry = {std::move(name), SystemReason(static_cast<int>(wide.empty() ? ERROR_INVALID_NAME : error))};
            return true;
        }
        if ((target & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            entry = {std::move(name), {}};  // a link to a file is the file
            return true;
        }
        if (!link || follow_)
            Enter(name, id);  // a report it gives waits in pending_
        return false;
    }

    void Enter(const std::string& path, const FileId& id)
    {
        for (const Level& level : levels_)
            if (level.id == id) {
                pending_ = {path, "file system loop detected (the same directory as '" + level.path + "')"};
                return;
            }
        Level level;
        level.path = path;
        level.id = id;
        std::wstring pattern = Widen(path, MB_ERR_INVALID_CHARS);
        if (pattern.empty()) {
            pending_ = {path, SystemReason(static_cast<int>(ERROR_INVALID_NAME))};
            return;
        }
        if (pattern.back() != L'/' && pattern.back() != L'\\' && pattern.back() != L':')
            pattern.push_back(L'\\');
        pattern.push_back(L'*');
        WIN32_FIND_DATAW data;
        const HANDLE find = ::FindFirstFileW(pattern.c_str(), &data);
        if (find == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES) {  // those: nothing in it
                pending_ = {path, SystemReason(static_cast<int>(error))};
                return;
            }
        } else {
            do {
                const std::wstring_view base = data.cFileName;
                if (base != L"." && base != L"..")
                    level.entries.push_back({Narrow(data.cFileName, std::wcslen(data.cFileName)), data.dwFileAttributes});
            } while (::FindNextFileW(find, &data));
            const DWORD error = ::GetLastError();
            ::FindClose(find);
            if (error != ERROR_NO_MORE_FILES)
                pending_ = {path, SystemReason(static_cast<int>(error))};  // what was read is still walked
        }
        // Byte order of the UTF-8 names: std::string compares as unsigned bytes.
        std::sort(level.entries.begin(), level.entries.end(),
                  [](const Found& a, const Found& b) { return a.name < b.name; });
        levels_.push_back(std::move(level));
    }

    const bool follow_;
    std::vector<Level> levels_;
    WalkEntry pending_;  // a report waiting to be given
};

}  // namespace

std::unique_ptr<TreeWalk> WalkDirectory(const std::string& root, bool followLinks)
{
    if (root == "-")
        return nullptr;
    const std::wstring wide = Widen(root, MB_ERR_INVALID_CHARS);
    DWORD attributes = 0;
    FileId id;
    DWORD error = 0;
    if (wide.empty() || !Resolve(wide, attributes, id, error) || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return nullptr;
    return std::make_unique<WindowsTreeWalk>(root, id, followLinks);
}

}  // namespace mdsum::sys
