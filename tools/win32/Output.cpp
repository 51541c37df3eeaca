/*
 * Sends output to files in two ways. StartReplacing creates a new file beside the target and hands
 * it to a WinReplacement, which takes the bytes through Write and puts them in the target's place
 * with a rename in Commit; dropped without a successful Commit, it deletes the new file and the
 * target keeps its old content. OutputToFile instead empties the target at once and makes it
 * standard output. IdentityOf serves both OutputToFile and IdentifyFile, so that a file can be
 * recognised whatever path it was opened by.
 */
#include "tools/Output.h"

#include <algorithm>

#include "platform/FileIO.h"
#include "tools/SystemReason.h"
#include "tools/win32/Utf16.h"

namespace mdsum::sys {
namespace {

std::string Reason(DWORD error)
{
    return SystemReason(static_cast<int>(error));
}

class WinReplacement final : public Replacement {
public:
    WinReplacement(std::string target, std::string temp, HANDLE file, DWORD attributes)
        : target_(std::move(target)), temp_(std::move(temp)), file_(file), attributes_(attributes)
    {
    }
    ~WinReplacement() override
    {
        // The handle goes first: the file was opened with no sharing, so it could not be deleted
        // while still open. After a failed Commit the handle is already closed and only the
        // deletion is left.
        if (file_ != INVALID_HANDLE_VALUE)
            ::CloseHandle(file_);
        if (!committed_)
            ::DeleteFileW(Widen(temp_, 0).c_str());
    }

    bool Write(std::string_view bytes, std::string& reason) override
    {
        while (!bytes.empty()) {
            DWORD written = 0;
            // WriteFile counts in 32 bits, so a longer buffer goes in pieces of at most 1 GiB: 2.5
            // GiB takes at least three calls.
            const DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
            // A write that reports success but takes nothing counts as a failure, or the loop
            // would never end.
            if (!::WriteFile(file_, bytes.data(), n, &written, nullptr) || written == 0) {
                reason = Reason(::GetLastError());
                return false;
            }
            bytes.remove_prefix(written);
        }
        return true;
    }

    bool Commit(std::string& reason) override
    {
        const bool flushed = ::FlushFileBuffers(file_) != 0;
        // Read before CloseHandle, which may overwrite the thread's last error.
        const DWORD error = ::GetLastError();
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
        const std::wstring temp = Widen(temp_, 0), target = Widen(target_, 0);
        if (!flushed) {
            reason = Reason(error);
            return false;
        }
        // The old file's attributes (hidden, archive...), read-only aside:
        // a read-only list is refused by the rename, as it should be. A new
        // list is a plain file, no longer hidden.
        const DWORD attributes = attributes_ == INVALID_FILE_ATTRIBUTES
                                     ? static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE)
                                     : attributes_ & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        // Done before the rename, so that the target never appears with the temporary file's
        // hidden attribute. An old file with 0x21 (archive and read-only) gives 0x20.
        if (!::SetFileAttributesW(temp.c_str(), attributes)) {
            reason = Reason(::GetLastError());
            return false;
        }
        if (!::MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            reason = Reason(::GetLastError());
            return false;
        }
        // From here the temporary name is gone, and the destructor has nothing to delete.
        committed_ = true;
        return true;
    }

    const std::string& Target() const override { return target_; }
    const std::string& NewFile() const override { return temp_; }

private:
    std::string target_, temp_;
    HANDLE file_;
    // The target's attributes when the replacement began, or INVALID_FILE_ATTRIBUTES if they could
    // not be read, as when there was no such file.
    DWORD attributes_;
    bool committed_ = false;
};

// The identity of an open disk file; not known where the system gives none.
FileIdentity IdentityOf(HANDLE file)
{
    BY_HANDLE_FILE_INFORMATION about;
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &about) ||
        (about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return {};
    // The index is widened before the shift, since a DWORD has only 32 bits: high 1 and low 2 give
    // 0x100000002.
    return {about.dwVolumeSerialNumber, (static_cast<std::uint64_t>(about.nFileIndexHigh) << 32) | about.nFileIndexLow,
            true};
}

}  // namespace

bool IdentifyFile(const std::string& path, FileIdentity& identity)
{
    // Opened for no access at all: only its identity is asked for. A pipe
    // is not opened, which would take one of its instances.
    if (Platform::PathIsStream(path.c_str()))
        return false;
    const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
    if (wide.empty())
        return false;
    // Backup semantics let a directory be opened too; IdentityOf then reports it as not known, and
    // the result is false.
    const HANDLE file = ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    identity = IdentityOf(file);
    ::CloseHandle(file);
    return identity.known;
}

bool OutputToFile(const std::string& path, FileIdentity& identity, std::string& reason)
{
    const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
    const HANDLE file = wide.empty() ? INVALID_HANDLE_VALUE
                                     : ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // With an empty wide name no file call was made, so the reason is a fixed code, not the
        // last error.
        reason = Reason(wide.empty() ? ERROR_INVALID_NAME : ::GetLastError());
        return false;
    }
    identity = IdentityOf(file);
    if (!::SetStdHandle(STD_OUTPUT_HANDLE, file)) {
        reason = Reason(::GetLastError());
        ::CloseHandle(file);
        return false;
    }
    return true;  // the handle is standard output's now, for the rest of the run
}

std::unique_ptr<Replacement> StartReplacing(const std::string& path, std::string& reason)
{
    const std::wstring wide = Widen(path, MB_ERR_INVALID_CHARS);
    if (wide.empty()) {
        reason = Reason(ERROR_INVALID_NAME);
        return nullptr;
    }
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        reason = "not a regular file";
        return nullptr;
    }
    // A name of its own beside the list, hidden, made only if it is new.
    for (unsigned attempt = 0;; ++attempt) {
        // For "list" in process 1234 the names tried are list.1234-0.new, list.1234-1.new and so
        // on.
        const std::string temp = path + "." + std::to_string(::GetCurrentProcessId()) + "-" +
                                 std::to_string(attempt) + ".new";
        const HANDLE file = ::CreateFileW(Widen(temp, 0).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                          FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return std::make_unique<WinReplacement>(path, temp, file, attributes);
        // Only a name already taken leads to another try, up to attempt 100; any other error ends
        // the search at once.
        if (::GetLastError() != ERROR_FILE_EXISTS || attempt == 100) {
            reason = Reason(::GetLastError());
            return nullptr;
        }
    }
}

}  // namespace mdsum::sys
