// The Win32 file backend, directly and through the digest service: 64-bit
// lengths and offsets (files of 4 GiB and more), a failed read told apart from
// the end of the file, the sharing rule while a handle is open, and no handle
// left open on any path of the service. The MD4 digest of a sparse file of
// more than 4 GiB goes to DIGEST_LIST for a later comparison with Nettle.
//   win32_file_tests.exe SCRATCH_DIR LARGE_DIR DIGEST_LIST
#include "WinCheck.h"

#include <chrono>
#include <winioctl.h>

#include "platform/FileIO.h"
#include "service/CryptoAPI.h"

namespace {

using namespace CryptoAPI;
using wincheck::Trace;

// The ull suffix matters: shifting a 32-bit 1 this far would overflow.
constexpr std::uint64_t k2GiB = 1ull << 31;
constexpr std::uint64_t k4GiB = 1ull << 32;
// Eight bytes, three before the 2 GiB boundary and five after it.
constexpr std::string_view kMarker2GiB = "2GiB<>ok";           // written at 2 GiB - 3
constexpr std::string_view kTail4GiB = "past-4-GiB-tail!";     // written at 4 GiB

// A sparse file of the given length, with the given bytes at the given offsets.
void MakeSparse(const std::string& path, std::uint64_t length,
                std::initializer_list<std::pair<std::uint64_t, std::string_view>> pieces)
{
    // Share mode 0 keeps everyone else out during the layout, and CREATE_ALWAYS empties a file
    // left from an earlier run.
    const HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        throw std::runtime_error("cannot create " + path);
    DWORD ignored = 0;
    // NTFS allocates the holes without this; elsewhere it may fail harmlessly.
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    // After the first failure the remaining steps are skipped, but the handle is still closed
    // before the exception is thrown.
    bool ok = true;
    for (const auto& [offset, bytes] : pieces) {
        LARGE_INTEGER at;
        at.QuadPart = static_cast<LONGLONG>(offset);
        DWORD written = 0;
        ok = ok && ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) &&
             ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
             written == bytes.size();
    }
    // SetEndOfFile cuts or extends the file at the current position, so the pointer goes there
    // first. With no pieces at all the file is one hole, which reads as zeros.
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(length);
    ok = ok && ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    if (!ok)
        throw std::runtime_error("cannot lay out " + path);
}

std::string DigestOf(std::int32_t id, std::string_view bytes)
{
    // The expected value for Range, made by the same service from memory. The length is narrowed
    // to 32 bits, which is enough for the short markers it is given.
    THashContext ctx{};
    std::string text;
    HashInit(&ctx, id);
    HashUpdate(&ctx, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    HashFinal(&ctx, text);
    return text;
}

// HashFileRange on a fresh context: its result and the digest of what it fed.
std::pair<bool, std::string> Range(std::int32_t id, const std::string& path, std::uint64_t from, std::uint64_t to)
{
    THashContext ctx{};
    HashInit(&ctx, id);
    // The end is exclusive: 4 GiB to 4 GiB + 16 feeds 16 bytes. HashFinal follows even when the
    // range fails, so the context is always finished.
    const bool ok = HashFileRange(&ctx, path, from, to);
    std::string fed;
    HashFinal(&ctx, fed);
    return {ok, fed};
}

void LargeFiles(const std::filesystem::path& large, const std::filesystem::path& scratch, const std::string& listPath)
{
    const std::string big = (large / "sparse-4GiB-plus-16.bin").string();
    MakeSparse(big, k4GiB + kTail4GiB.size(), {{k2GiB - 3, kMarker2GiB}, {k4GiB, kTail4GiB}});

    const Platform::FileHandle file = Platform::FileOpenRead(big.c_str());
    CHECK(file != Platform::INVALID_FILE);
    CHECK(Platform::FileSize(file) == static_cast<std::int64_t>(k4GiB + 16)) << Platform::FileSize(file);
    Platform::FileClose(file);
    CHECK(GetFileLength(big) == static_cast<std::int64_t>(k4GiB + 16));
    {
        // mdsum's open: its progress total, first buffer and size check start here.
        Trace t("FileOpenAny and FileDescribe give the whole 64-bit size");
        Platform::FileInfo info;
        int error = 0;
        const Platform::FileHandle any = Platform::FileOpenAny(big.c_str(), &info, &error);
        CHECK(any != Platform::INVALID_FILE) << "error " << error;
        CHECK(info.kind == Platform::FileKind::Regular && info.size == static_cast<std::int64_t>(k4GiB + 16))
            << info.size;
        Platform::FileInfo again;
        CHECK(Platform::FileDescribe(any, &again, &error) && again.size == info.size) << again.size;
        Platform::FileClose(any);
    }

    {
        Trace t("range at 4 GiB: the seek does not wrap to 0");
        const auto [ok, fed] = Range(HASH_MD5, big, k4GiB, k4GiB + 16);
        CHECK(ok);
        CHECK(fed == DigestOf(HASH_MD5, kTail4GiB));
    }
    {
        Trace t("range across 2 GiB: the seek is not a signed 32-bit distance");
        const auto [ok, fed] = Range(HASH_MD5, big, k2GiB - 3, k2GiB + 5);
        CHECK(ok);
        CHECK(fed == DigestOf(HASH_MD5, kMarker2GiB));
    }

    const std::string allOnes = (scratch / "sparse-4GiB-minus-1.bin").string();
    MakeSparse(allOnes, k4GiB - 1, {});
    CHECK(GetFileLength(allOnes) == static_cast<std::int64_t>(k4GiB - 1)) << "4 GiB - 1 is a length, not a failure";
    ::DeleteFileA(allOnes.c_str());

    // The whole file, read in 4096-byte chunks to its last byte (MD4: fast).
    const auto start = std::chrono::steady_clock::now();
    std::string text;
    CHECK(HashFile(HASH_MD4, big, text) == HASH_OK);
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("    MD4 of %llu bytes in %.1f s\n", static_cast<unsigned long long>(k4GiB + 16), seconds);
    std::ofstream list(listPath, std::ios::binary | std::ios::trunc);
    list << text << "  " << std::filesystem::path(big).filename().string() << "\n";
    list.close();
    CHECK(!list.fail()) << "cannot write " << listPath;
}

void ReadFailureIsNotEndOfFile(const std::filesystem::path& scratch)
{
    const std::string path = (scratch / "abc.txt").string();
    wincheck::WriteBytes(path, "abc");
    char buffer[4096];
    std::uint32_t got = 99;

    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    CHECK(file != Platform::INVALID_FILE);
    CHECK(Platform::FileRead(file, buffer, sizeof buffer, &got) && got == 3) << got;
    got = 99;
    CHECK(Platform::FileRead(file, buffer, sizeof buffer, &got) && got == 0) << "end of file is a read of 0: " << got;
    CHECK(Platform::FileSeek(file, 1)) << "seek to 1";
    CHECK(Platform::FileRead(file, buffer, sizeof buffer, &got) && got == 2 && buffer[0] == 'b');
    CHECK(!Platform::FileSeek(file, 1ull << 63)) << "no negative distances";
    Platform::FileClose(file);

    // A handle without read access: ReadFile fails, which is not an end of file.
    const HANDLE writeOnly = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writeOnly != INVALID_HANDLE_VALUE);
    got = 99;
    CHECK(!Platform::FileRead(reinterpret_cast<Platform::FileHandle>(writeOnly), buffer, sizeof buffer, &got));
    ::CloseHandle(writeOnly);
    CHECK(Platform::FileSize(Platform::INVALID_FILE) == -1) << "a failed length probe is no length of 0";
}

// A pipe whose writer has gone is at its end (ERROR_BROKEN_PIPE), as a piped
// standard input is once its writer is done: what was written, then the end.
void PipeEndIsEndOfFile()
{
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CHECK(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
    DWORD written = 0;
    CHECK(::WriteFile(writeEnd, "piped", 5, &written, nullptr) && written == 5);
    ::CloseHandle(writeEnd);
    const auto pipe = reinterpret_cast<Platform::FileHandle>(readEnd);
    char buffer[16];
    std::uint32_t got = 0;
    int error = 0;
    CHECK(Platform::FileReadAny(pipe, buffer, sizeof buffer, &got, &error) && std::string_view(buffer, got) == "piped")
        << "error " << error;
    got = 99;
    CHECK(Platform::FileReadAny(pipe, buffer, sizeof buffer, &got, &error) && got == 0)
        << "the writer's end is the end of the file, not error " << error;
    ::CloseHandle(readEnd);
}

// FullName: the name by which mdsum.exe opens anything, at any length.
void FullNames(const std::filesystem::path& scratch)
{
    const std::string here = std::filesystem::current_path().string();
    const std::string folder(150, 'd');  // two names of 150: past 260 characters, each within 255
    const std::string name(150, 'f');
    struct Case {
        const char* what;
        std::string path;
        std::string full;
    };
    const Case cases[] = {
        {"a relative name", "a/b", "\\\\?\\" + here + "\\a\\b"},
        {"a name past 260 characters", folder + "/" + name, "\\\\?\\" + here + "\\" + folder + "\\" + name},
        {"a full name", "C:\\dir/x", "\\\\?\\C:\\dir\\x"},
        {"a share", "\\\\server\\share/dir/f", "\\\\?\\UNC\\server\\share\\dir\\f"},
        {"already under \\\\?\\: '/' is a separator", "\\\\?\\C:\\dir/sub/f", "\\\\?\\C:\\dir\\sub\\f"},
        {"a device as Windows names it", "nul", "nul"},
        {"a device in a folder, as Windows takes it", "dir/aux", "dir/aux"},
        {"the device namespace", "\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
    };
    for (const Case& c : cases) {
        Trace t(c.what);
        std::string full;
        int error = 0;
        CHECK(Platform::FullName(c.path.c_str(), full, &error)) << "error " << error;
        CHECK(full == c.full) << full;
    }
    // A name in a list is a file: one that Windows takes as a device is the
    // file of that name in its folder; the device namespace stays as it is.
    const Case listed[] = {
        {"a relative name", "a/b", "\\\\?\\" + here + "\\a\\b"},
        {"a device's name alone", "nul", "\\\\?\\" + here + "\\nul"},
        {"a device's name in a folder", "dir/aux", "\\\\?\\" + here + "\\dir\\aux"},
        {"with an extension, in a full path", "C:\\x\\com1.txt", "\\\\?\\C:\\x\\com1.txt"},
        {"on a share", "\\\\server\\share\\lpt1", "\\\\?\\UNC\\server\\share\\lpt1"},
        {"the device namespace", "\\\\.\\nul", "\\\\.\\nul"},
    };
    for (const Case& c : listed) {
        Trace t(std::string("listed: ") + c.what);
        std::string full;
        int error = 0;
        CHECK(Platform::ListedFileName(c.path.c_str(), full, &error)) << "error " << error;
        CHECK(full == c.full) << full;
    }
    // A file opens by a relative name whose full path is longer than 260 characters.
    const std::filesystem::path base = std::filesystem::absolute(scratch);
    std::filesystem::create_directory(L"\\\\?\\" + (base / folder).wstring());
    wincheck::WriteBytes(L"\\\\?\\" + (base / folder / name).wstring(), "far");
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    const std::string relative = folder + "/" + name;
    Platform::FileInfo info;
    int error = 0;
    const Platform::FileHandle file = Platform::FileOpenAny(relative.c_str(), &info, &error);
    CHECK(file != Platform::INVALID_FILE && info.size == 3) << "error " << error;
    if (file != Platform::INVALID_FILE)
        Platform::FileClose(file);
    {
        // The plug-in's open takes the host's path exactly as it is, and with
        // it the host's own limit: the ANSI calls stop at 260 characters.
        Trace t("the service's open keeps the host's path as it is");
        std::string text = "untouched";
        CHECK(HashFile(HASH_MD2, relative, text) == HASH_ERR_OPEN && text == "untouched") << text;
    }
    std::filesystem::current_path(old);
}

// While the service holds a file, others may read it but not write it, nor
// replace, rename or delete it: what one handle measures is what it reads.
void OpenSharesReadingOnly(const std::filesystem::path& scratch)
{
    const std::string path = (scratch / "shared.bin").string();
    wincheck::WriteBytes(path, "shared");
    const std::string replacement = (scratch / "replacement.bin").string();
    wincheck::WriteBytes(replacement, "replacement");
    const std::string renamed = (scratch / "renamed.bin").string();
    const Platform::FileHandle file = Platform::FileOpenRead(path.c_str());
    CHECK(file != Platform::INVALID_FILE);

    // This open itself allows others to read and write, so a refusal can only come from the share
    // mode of the handle already held. The error code tells it from other failures, and must be
    // read before another API call changes it.
    const HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    CHECK(writer == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_SHARING_VIOLATION) << "a writer got in";
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);
    // FILE_SHARE_READ is needed on this side too: the new open must allow the read access that the
    // first handle already has.
    const HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE) << "a reader was refused, error " << ::GetLastError();
    // Closed before the checks below, or their refusals could be due to this reader and not to the
    // service's handle.
    if (reader != INVALID_HANDLE_VALUE)
        ::CloseHandle(reader);
    // Replacing, renaming and deleting all need delete access to the file, which a handle opened
    // without FILE_SHARE_DELETE denies to others.
    CHECK(!::MoveFileExA(replacement.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) << "replaced while open";
    CHECK(!::MoveFileExA(path.c_str(), renamed.c_str(), 0)) << "renamed while open";
    CHECK(!::DeleteFileA(path.c_str())) << "deleted while open";
    char buffer[16];
    std::uint32_t got = 0;
    // The old bytes are still there, so none of the attempts above changed the file.
    CHECK(Platform::FileRead(file, buffer, sizeof buffer, &got) && std::string_view(buffer, got) == "shared");

    Platform::FileClose(file);
    CHECK(wincheck::NoOtherHandle(path)) << "FileClose did not close";
}

// Nothing but a disk file opens, and nothing blocks: a pipe with no writer
// would block a reader for ever.
void OnlyDiskFilesOpen(const std::filesystem::path& scratch)
{
    const char* pipeName = "\\\\.\\pipe\\md2-win32-file-tests";
    // The server end only sends and never writes anything, so a client that opened the pipe and
    // read from it would wait without end.
    const HANDLE pipe = ::CreateNamedPipeA(pipeName, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096,
                                           0, nullptr);
    CHECK(pipe != INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        std::string path;
    };
    const Case cases[] = {
        {"directory", scratch.string()},
        {"NUL device", "NUL"},
        {"named pipe", pipeName},
        {"missing file", (scratch / "missing").string()},
        {"empty path", ""},
    };
    for (const Case& c : cases) {
        Trace t(c.what);
        const auto start = std::chrono::steady_clock::now();
        // A marker that is no digest: a failed HashFile must leave the caller's text as it was.
        std::string text = "untouched";
        CHECK(HashFile(HASH_MD2, c.path, text) == HASH_ERR_OPEN);
        CHECK(text == "untouched");
        CHECK(GetFileLength(c.path) == -1);
        // The limit covers the digest and the length query together, on a clock that changes of
        // the system time do not move.
        CHECK(std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) << "took too long";
    }
    ::CloseHandle(pipe);
}

// Every way through the service closes what it opened.
void NoHandleLeftOpen(const std::filesystem::path& scratch)
{
    // 5000 bytes are more than one 4096-byte chunk, so the whole-file case reads in more than one
    // step.
    const std::string data = (scratch / "data.bin").string();
    wincheck::WriteBytes(data, wincheck::PatternBytes(5000, 7));
    const std::string empty = (scratch / "empty.bin").string();
    wincheck::WriteBytes(empty, "");

    // path refers to one of the strings above and run is a plain function pointer, so the lambdas
    // can capture nothing and get the path as their argument.
    struct Case {
        const char* what;
        const std::string& path;
        bool (*run)(const std::string&);
    };
    // The ranges fail for different reasons: 4000 to 6000 runs out of bytes at 5000, 600 to 500 is
    // reversed, and the last has equal ends, so its order is not what fails it.
    const Case cases[] = {
        {"whole file", data, [](const std::string& p) {
             std::string text;
             return HashFile(HASH_MD2, p, text) == HASH_OK && text.size() == 32;
         }},
        {"empty file: a read error", empty, [](const std::string& p) {
             // An empty file opens, so this failure comes after there is a handle to close.
             std::string text;
             return HashFile(HASH_MD5, p, text) == HASH_ERR_READ;
         }},
        {"unsupported id", data, [](const std::string& p) {
             std::string text;
             return HashFile(0x100, p, text) == HASH_ERR_ALGORITHM;
         }},
        {"length probe", data, [](const std::string& p) { return GetFileLength(p) == 5000; }},
        {"range ending inside", data, [](const std::string& p) { return Range(HASH_MD5, p, 10, 4200).first; }},
        {"range past the end", data, [](const std::string& p) { return !Range(HASH_MD5, p, 4000, 6000).first; }},
        {"range with to < from", data, [](const std::string& p) { return !Range(HASH_MD5, p, 600, 500).first; }},
        {"failed seek", data, [](const std::string& p) { return !Range(HASH_MD5, p, 1ull << 63, 1ull << 63).first; }},
    };
    for (const Case& c : cases) {
        Trace t(c.what);
        CHECK(c.run(c.path));
        // Checked after each case, so that a handle left open is reported under the case that left
        // it.
        CHECK(wincheck::NoOtherHandle(c.path)) << "a handle was left open";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    wincheck::NoDialogs();
    if (argc != 4) {
        std::fprintf(stderr, "usage: win32_file_tests SCRATCH_DIR LARGE_DIR DIGEST_LIST\n");
        return 2;
    }
    const std::filesystem::path scratch = wincheck::FreshDirectory(argv[1]);
    const std::filesystem::path large = wincheck::FreshDirectory(argv[2]);
    const std::string listPath = argv[3];

    wincheck::Run("a failed read is told apart from the end of the file", [&] { ReadFailureIsNotEndOfFile(scratch); });
    wincheck::Run("a pipe's writer gone is the end of the pipe", [] { PipeEndIsEndOfFile(); });
    wincheck::Run("full names: any length, shares, devices as Windows names them", [&] { FullNames(scratch); });
    wincheck::Run("an open file may be read by others but not written", [&] { OpenSharesReadingOnly(scratch); });
    wincheck::Run("only disk files open, and nothing blocks", [&] { OnlyDiskFilesOpen(scratch); });
    wincheck::Run("no handle is left open on any path", [&] { NoHandleLeftOpen(scratch); });
    wincheck::Run("lengths and offsets are 64-bit: files of 4 GiB and more", [&] { LargeFiles(large, scratch, listPath); });

    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return wincheck::Summary();
}
