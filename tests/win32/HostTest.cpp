// MD2.dll as the host loads it: LoadLibraryA, GetProcAddress by name and by
// ordinal, __stdcall calls with the stack pointer and the callee-saved
// registers checked around every call, the behaviour table of Init and
// GetHash, and the version resource. It also digests a set of fixture files
// and writes "<digest>  <name>" lines, which later CTest steps compare with
// digests computed on the build machine.
//   md2_host.exe FIXTURE_DIR DIGEST_LIST SCRATCH_DIR
// MD2.dll is loaded from the directory of this executable.
#include "WinCheck.h"

#include "ExpectedVersion.h"
#include "PluginCases.h"

#include <algorithm>
#include <array>
#include <cstring>

// Calls fn the way a __stdcall caller does: pushes count 32-bit arguments,
// last first, and calls. Reports how many bytes of arguments the callee left
// on the stack (0 when it removed exactly its own) and whether it changed
// EBX, ESI or EDI, which it must preserve.
struct CallReport {
    std::int32_t leftOnStack;
    std::uint32_t clobbered;  // bit 0 EBX, bit 1 ESI, bit 2 EDI
};
extern "C" __attribute__((naked)) std::int32_t CallChecked(const void* /*fn*/, const std::uint32_t* /*args*/,
                                                            std::uint32_t /*count*/, CallReport* /*report*/)
{
    __asm__(
        ".intel_syntax noprefix\n"
        "    push ebp\n"
        "    mov ebp, esp\n"
        "    push ebx\n"
        "    push esi\n"
        "    push edi\n"                   // ESP is now EBP - 12
        "    mov ecx, [ebp+16]\n"          // count
        "    mov edx, [ebp+12]\n"          // args
        "1:  test ecx, ecx\n"
        "    jz 2f\n"
        "    push dword ptr [edx+ecx*4-4]\n"
        "    dec ecx\n"
        "    jmp 1b\n"
        "2:  mov ebx, 0x0B0B0B0B\n"
        "    mov esi, 0x51515151\n"
        "    mov edi, 0xD1D1D1D1\n"
        "    call dword ptr [ebp+8]\n"
        "    lea ecx, [ebp-12]\n"
        "    sub ecx, esp\n"               // bytes the callee left on the stack
        "    mov edx, [ebp+20]\n"
        "    mov [edx], ecx\n"
        "    xor ecx, ecx\n"
        "    cmp ebx, 0x0B0B0B0B\n"
        "    je 3f\n"
        "    or ecx, 1\n"
        "3:  cmp esi, 0x51515151\n"
        "    je 4f\n"
        "    or ecx, 2\n"
        "4:  cmp edi, 0xD1D1D1D1\n"
        "    je 5f\n"
        "    or ecx, 4\n"
        "5:  mov [edx+4], ecx\n"
        "    lea esp, [ebp-12]\n"
        "    pop edi\n"
        "    pop esi\n"
        "    pop ebx\n"
        "    pop ebp\n"
        "    ret\n"
        ".att_syntax prefix\n");
}

// Two deliberately wrong callees, to show that the checks can fail: one
// leaves its two arguments on the stack, one overwrites ESI.
extern "C" __attribute__((naked)) std::int32_t LeavesArguments(std::uint32_t, std::uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "    mov eax, 1\n"
            "    ret\n"
            ".att_syntax prefix\n");
}

extern "C" __attribute__((naked)) std::int32_t ClobbersEsi(std::uint32_t, std::uint32_t)
{
    __asm__(".intel_syntax noprefix\n"
            "    xor esi, esi\n"
            "    mov eax, 2\n"
            "    ret 8\n"
            ".att_syntax prefix\n");
}

namespace {

using wincheck::Trace;

using InitFn = std::int32_t(__stdcall*)(char*, std::uint32_t);
using GetHashFn = std::int32_t(__stdcall*)(const char*, char*, std::uint32_t);

// void(*)() converts to and from any function pointer type without a warning.
template <typename Fn>
Fn FunctionCast(FARPROC p)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(p));
}

template <typename Fn>
const void* Address(Fn fn)
{
    return reinterpret_cast<const void*>(fn);
}

std::uint32_t Arg(const void* p)
{
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

constexpr char kSentinel = '\x7f';
using plugincases::kMaxLens;
// RFC 1319, appendix A.5: MD2 ("abc").
constexpr std::string_view kAbcDigest = "da853b0d3f88d99b30283a69e6ded6bb";

using Buffer = std::array<char, 64>;

Buffer Fresh()
{
    Buffer b;
    b.fill(kSentinel);
    return b;
}

bool Untouched(const Buffer& b)
{
    for (char c : b)
        if (c != kSentinel)
            return false;
    return true;
}

// The first n characters of text, a NUL, and sentinels after it.
bool Holds(const Buffer& b, std::string_view text, std::size_t n)
{
    if (std::memcmp(b.data(), text.data(), n) != 0 || b[n] != '\0')
        return false;
    for (std::size_t i = n + 1; i < b.size(); ++i)
        if (b[i] != kSentinel)
            return false;
    return true;
}

std::string Shown(const Buffer& b)
{
    std::string s;
    for (char c : b) {
        if (c == kSentinel)
            break;
        s += c == '\0' ? std::string("\\0") : std::string(1, c);
    }
    return s;
}

struct Plugin {
    HMODULE module = nullptr;
    InitFn init = nullptr;
    GetHashFn getHash = nullptr;

    std::int32_t Init(char* buffer, std::uint32_t maxLen) const
    {
        const std::uint32_t args[] = {Arg(buffer), maxLen};
        CallReport report{};
        const std::int32_t rc = CallChecked(Address(init), args, 2, &report);
        CHECK(report.leftOnStack == 0) << "Init must remove its 8 bytes of arguments; left " << report.leftOnStack;
        CHECK(report.clobbered == 0) << "Init changed callee-saved registers, mask " << report.clobbered;
        return rc;
    }

    std::int32_t GetHash(const char* path, char* buffer, std::uint32_t maxLen) const
    {
        const std::uint32_t args[] = {Arg(path), Arg(buffer), maxLen};
        CallReport report{};
        const std::int32_t rc = CallChecked(Address(getHash), args, 3, &report);
        CHECK(report.leftOnStack == 0) << "GetHash must remove its 12 bytes of arguments; left "
                                       << report.leftOnStack;
        CHECK(report.clobbered == 0) << "GetHash changed callee-saved registers, mask " << report.clobbered;
        return rc;
    }

    // The whole digest text of a file, or "" when GetHash fails.
    std::string Digest(const std::string& path) const
    {
        Buffer b = Fresh();
        const std::int32_t rc = GetHash(path.c_str(), b.data(), 32);
        return rc == 32 ? std::string(b.data(), 32) : std::string();
    }
};

std::string DirectoryOfThisProgram()
{
    char self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string dir(self, n);
    return dir.substr(0, dir.find_last_of("\\/") + 1);
}

Plugin Load(const std::string& dllPath)
{
    Plugin p;
    p.module = ::LoadLibraryA(dllPath.c_str());
    if (p.module == nullptr)
        throw std::runtime_error("LoadLibraryA(" + dllPath + ") failed, error " + std::to_string(::GetLastError()));
    p.init = FunctionCast<InitFn>(::GetProcAddress(p.module, "Init"));
    p.getHash = FunctionCast<GetHashFn>(::GetProcAddress(p.module, "GetHash"));
    if (p.init == nullptr || p.getHash == nullptr)
        throw std::runtime_error("Init or GetHash not exported by name");
    return p;
}

void Exports(const Plugin& p)
{
    const FARPROC byOrdinal1 = ::GetProcAddress(p.module, MAKEINTRESOURCEA(1));
    const FARPROC byOrdinal2 = ::GetProcAddress(p.module, MAKEINTRESOURCEA(2));
    CHECK(Address(FunctionCast<GetHashFn>(byOrdinal1)) == Address(p.getHash)) << "ordinal 1 must be GetHash";
    CHECK(Address(FunctionCast<InitFn>(byOrdinal2)) == Address(p.init)) << "ordinal 2 must be Init";
    CHECK(Address(p.init) != Address(p.getHash));
    CHECK(::GetProcAddress(p.module, MAKEINTRESOURCEA(3)) == nullptr) << "only two ordinals";
    for (const char* decorated : {"_GetHash@12", "GetHash@12", "_Init@8", "Init@8", "_GetHash", "_Init"})
        CHECK(::GetProcAddress(p.module, decorated) == nullptr) << decorated << " is exported";
    CHECK(::GetModuleHandleA("MD2.dll") == p.module) << "the module is known as MD2.dll";
}

void CallCheckerDetectsWrongCallees()
{
    const std::uint32_t args[] = {1, 2};
    CallReport report{};
    CallChecked(Address(&LeavesArguments), args, 2, &report);
    CHECK(report.leftOnStack == 8) << report.leftOnStack;
    CHECK(report.clobbered == 0);
    CHECK(CallChecked(Address(&ClobbersEsi), args, 2, &report) == 2);
    CHECK(report.leftOnStack == 0) << report.leftOnStack;
    CHECK(report.clobbered == 2) << report.clobbered;
}

// Runs before any call of Init: GetHash needs nothing from it.
void GetHashMaxLenTable(const Plugin& p, const std::string& abc)
{
    for (std::uint32_t maxLen : kMaxLens) {
        Trace t("MaxLen " + std::to_string(maxLen));
        Buffer b = Fresh();
        const std::size_t n = std::min<std::size_t>(maxLen, 32);
        CHECK(p.GetHash(abc.c_str(), b.data(), maxLen) == static_cast<std::int32_t>(n));
        CHECK(Holds(b, kAbcDigest, n)) << "buffer holds \"" << Shown(b) << "\"";
    }
    CHECK(wincheck::NoOtherHandle(abc)) << "GetHash left the file open";
}

void InitMaxLenTable(const Plugin& p)
{
    for (std::uint32_t maxLen : kMaxLens) {
        Trace t("MaxLen " + std::to_string(maxLen));
        Buffer b = Fresh();
        CHECK(p.Init(b.data(), maxLen) == 32);
        CHECK(Holds(b, "MD2", std::min<std::size_t>(maxLen, 3))) << "buffer holds \"" << Shown(b) << "\"";
    }
}

void FailuresLeaveTheBufferUntouched(const Plugin& p, const std::filesystem::path& scratch)
{
    const std::string missing = (scratch / "missing.bin").string();
    const std::string directory = scratch.string();
    const std::string empty = (scratch / "empty.bin").string();
    wincheck::WriteBytes(empty, "");
    const std::string written = (scratch / "open-for-writing.bin").string();
    wincheck::WriteBytes(written, "abc");
    const std::string exclusive = (scratch / "open-exclusively.bin").string();
    wincheck::WriteBytes(exclusive, "abc");

    // Held by another handle for the length of the checks: one writer that
    // lets others read and write, and one reader that shares nothing.
    const HANDLE writer = ::CreateFileA(written.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    const HANDLE sole = ::CreateFileA(exclusive.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(writer != INVALID_HANDLE_VALUE);
    CHECK(sole != INVALID_HANDLE_VALUE);

    const plugincases::Files files{missing.c_str(), directory.c_str(), empty.c_str()};
    struct Case {
        const char* what;
        const char* path;
    };
    std::vector<Case> cases;
    for (const plugincases::Failure& f : plugincases::kFailures)
        cases.push_back({f.what, plugincases::PathFor(f.path, files)});
    cases.push_back({"file open for writing elsewhere", written.c_str()});
    cases.push_back({"file open elsewhere without sharing", exclusive.c_str()});
    cases.push_back({"NUL device", "NUL"});
    for (const Case& c : cases) {
        for (std::uint32_t maxLen : kMaxLens) {
            Trace t(std::string(c.what) + ", MaxLen " + std::to_string(maxLen));
            Buffer b = Fresh();
            CHECK(p.GetHash(c.path, b.data(), maxLen) == 0);
            CHECK(Untouched(b)) << "buffer holds \"" << Shown(b) << "\"";
        }
    }
    ::CloseHandle(writer);
    ::CloseHandle(sole);
    CHECK(wincheck::NoOtherHandle(empty)) << "GetHash left the empty file open";
    CHECK(p.Digest(written) == kAbcDigest) << "digests once the writer has gone";
}

void ReadersShareTheFile(const Plugin& p, const std::filesystem::path& scratch)
{
    const std::string path = (scratch / "open-for-reading.bin").string();
    wincheck::WriteBytes(path, "abc");
    const HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(reader != INVALID_HANDLE_VALUE);
    CHECK(p.Digest(path) == kAbcDigest) << "a file that others only read digests";
    ::CloseHandle(reader);
}

// The path's bytes go to CreateFileA as they are, in the ANSI code page: a
// file created under the Unicode name that those bytes stand for is found.
// The bytes are not valid UTF-8, so a conversion from UTF-8 would miss it.
void PathBytesAreNotConverted(const Plugin& p, const std::filesystem::path& scratch)
{
    const std::string name = "ansi-\xC0\xE9\xF1\xFF.bin";
    std::printf("    ANSI code page %u\n", ::GetACP());
    wchar_t wide[MAX_PATH];
    const int n = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, name.data(), static_cast<int>(name.size()),
                                        wide, MAX_PATH);
    CHECK(n > 0) << "the name's bytes have no meaning in this code page";
    if (n <= 0)
        return;
    const std::filesystem::path file = scratch / std::wstring(wide, static_cast<std::size_t>(n));
    wincheck::WriteBytes(file, "abc");
    const std::string bytesPath = scratch.string() + "\\" + name;
    CHECK(p.Digest(bytesPath) == kAbcDigest);
}

DWORD WINAPI CallInitOnAThread(void* plugin)
{
    char name[8];
    return static_cast<DWORD>(static_cast<const Plugin*>(plugin)->init(name, 7));
}

// Thread attach and detach and process detach all succeed; a reloaded DLL
// behaves as before, since nothing is kept from one load to the next.
void LoadAndUnload(Plugin& p, const std::string& dllPath, const std::string& abc)
{
    const HANDLE thread = ::CreateThread(nullptr, 0, CallInitOnAThread, &p, 0, nullptr);
    CHECK(thread != nullptr);
    if (thread != nullptr) {
        CHECK(::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0);
        DWORD code = 0;
        CHECK(::GetExitCodeThread(thread, &code) && code == 32) << code;
        ::CloseHandle(thread);
    }
    CHECK(::FreeLibrary(p.module));
    CHECK(::GetModuleHandleA("MD2.dll") == nullptr) << "still loaded after FreeLibrary";
    p = Load(dllPath);
    CHECK(p.Digest(abc) == kAbcDigest);
}

// Bytes in the busy blocks of every heap of the process: the DLL's C runtime
// may allocate from a heap of its own rather than the process heap.
std::uint64_t BusyHeapBytes()
{
    std::vector<HANDLE> heaps(64);
    DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    CHECK(count > 0 && count <= heaps.size()) << count << " heaps";
    std::uint64_t busy = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!::HeapLock(heaps[i]))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (::HeapWalk(heaps[i], &entry))
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                busy += entry.cbData;
        ::HeapUnlock(heaps[i]);
    }
    return busy;
}

// A host that loads the plug-in for each use must not lose memory with each
// load: the heaps hold no more after a few hundred cycles than before them.
void NoLeakPerLoad(Plugin& p, const std::string& dllPath, const std::string& abc)
{
    constexpr int kWarmUp = 10;
    constexpr int kCycles = 300;
    const auto cycle = [&] {
        CHECK(::FreeLibrary(p.module));
        p = Load(dllPath);
        CHECK(p.Digest(abc) == kAbcDigest);
    };
    // The first cycles may fill caches of the loader and the C runtime.
    for (int i = 0; i < kWarmUp; ++i)
        cycle();
    const std::uint64_t before = BusyHeapBytes();
    for (int i = 0; i < kCycles; ++i)
        cycle();
    const std::uint64_t after = BusyHeapBytes();
    const std::int64_t growth = static_cast<std::int64_t>(after) - static_cast<std::int64_t>(before);
    std::printf("    busy heap bytes: %llu before, %llu after %d load/unload cycles\n",
                static_cast<unsigned long long>(before), static_cast<unsigned long long>(after), kCycles);
    // Less than 64 bytes per cycle on average: nothing is kept per load.
    CHECK(growth < 64 * kCycles) << "the heaps grew by " << growth << " bytes, " << growth / kCycles << " per cycle";
}

// Converts the UTF-8 text of a cache variable to the ANSI code page, as
// VerQueryValueA gives the resource's strings.
std::string Utf8ToAnsi(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(static_cast<std::size_t>(::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                               wide.data(), static_cast<int>(wide.size()))));
    std::string ansi(wide.size() * 2, '\0');
    ansi.resize(static_cast<std::size_t>(::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                                               ansi.data(), static_cast<int>(ansi.size()), nullptr,
                                                               nullptr)));
    return ansi;
}

void VersionResource(const Plugin& p)
{
    char path[MAX_PATH];
    CHECK(::GetModuleFileNameA(p.module, path, MAX_PATH) > 0);
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &ignored);
    CHECK(size > 0) << "no version resource";
    if (size == 0)
        return;
    std::vector<char> info(size);
    CHECK(::GetFileVersionInfoA(path, 0, size, info.data()));

    void* value = nullptr;
    UINT length = 0;
    CHECK(::VerQueryValueA(info.data(), "\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO));
    if (value != nullptr) {
        const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
        CHECK(fixed->dwSignature == 0xFEEF04BD);
        CHECK(fixed->dwFileVersionMS == 0x00010000 && fixed->dwFileVersionLS == 0) << "FILEVERSION 1,0,0,0";
        CHECK(fixed->dwProductVersionMS == 0x00010000 && fixed->dwProductVersionLS == 0) << "PRODUCTVERSION 1,0,0,0";
        CHECK(fixed->dwFileType == VFT_DLL);
    }

    value = nullptr;
    CHECK(::VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &value, &length) && length == 4) << length;
    if (value != nullptr && length == 4) {
        const auto* translation = static_cast<const WORD*>(value);
        CHECK(translation[0] == 0x0419 && translation[1] == 1251) << translation[0] << ", " << translation[1];
    }

    struct Entry {
        const char* key;
        std::string expected;
    };
    const Entry entries[] = {
        {"FileVersion", "1.0.0.0"},
        {"ProductVersion", "1.0.0.0"},
        {"OriginalFilename", "MD2.dll"},
        {"FileDescription", "MD2 implementation for Velkin"},
        {"InternalName", "MD2 for Velkin"},
        {"ProductName", "Velkin"},
        {"LegalTrademarks", ""},
        {"Comments", ""},
        {"CompanyName", Utf8ToAnsi(MD2_EXPECTED_COMPANY_NAME)},
        {"LegalCopyright", Utf8ToAnsi(MD2_EXPECTED_LEGAL_COPYRIGHT)},
    };
    for (const Entry& e : entries) {
        const std::string key = std::string("\\StringFileInfo\\041904E3\\") + e.key;
        value = nullptr;
        length = 0;
        const bool found = ::VerQueryValueA(info.data(), key.c_str(), &value, &length) && value != nullptr;
        CHECK(found) << key << " is missing";
        if (found) {
            CHECK(static_cast<const char*>(value) == e.expected)
                << key << " is \"" << static_cast<const char*>(value) << "\", not \"" << e.expected << "\"";
        }
    }
}

// Files whose digests the build machine computes again: the messages of
// RFC 1319's test suite (the empty one has no digest through GetHash) and
// pattern files around the 16-byte block and the 4096-byte read chunk.
void FixtureDigests(const Plugin& p, const std::filesystem::path& fixtures, const std::string& listPath)
{
    struct Fixture {
        std::string name;
        std::string bytes;
    };
    std::vector<Fixture> files = {
        {"rfc-a.txt", "a"},
        {"rfc-abc.txt", "abc"},
        {"rfc-message-digest.txt", "message digest"},
        {"rfc-alphabet.txt", "abcdefghijklmnopqrstuvwxyz"},
        {"rfc-alphanumeric.txt", "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"},
        {"rfc-digits.txt", "12345678901234567890123456789012345678901234567890123456789012345678901234567890"},
    };
    std::string allBytes;
    for (int c = 0; c < 256; ++c)
        allBytes += static_cast<char>(c);
    files.push_back({"every-byte-value.bin", allBytes});
    for (std::size_t size : {1u, 15u, 16u, 17u, 4095u, 4096u, 4097u, 8192u, 65537u, (1u << 20) + 3u})
        files.push_back({"pattern-" + std::to_string(size) + ".bin",
                         wincheck::PatternBytes(size, static_cast<std::uint32_t>(size))});

    std::ofstream list(listPath, std::ios::binary | std::ios::trunc);
    for (const Fixture& f : files) {
        Trace t(f.name);
        const std::string path = (fixtures / f.name).string();
        wincheck::WriteBytes(path, f.bytes);
        const std::string digest = p.Digest(path);
        CHECK(digest.size() == 32 && digest.find_first_not_of("0123456789abcdef") == std::string::npos)
            << "\"" << digest << "\"";
        if (!digest.empty())
            list << digest << "  " << f.name << "\n";
        CHECK(p.Digest(path) == digest) << "a second call gives the same text";
    }
    list.close();
    CHECK(!list.fail()) << "cannot write " << listPath;
}

}  // namespace

int main(int argc, char** argv)
{
    wincheck::NoDialogs();
    if (argc != 4) {
        std::fprintf(stderr, "usage: md2_host FIXTURE_DIR DIGEST_LIST SCRATCH_DIR\n");
        return 2;
    }
    const std::filesystem::path fixtures = wincheck::FreshDirectory(argv[1]);
    const std::string listPath = argv[2];
    const std::filesystem::path scratch = wincheck::FreshDirectory(argv[3]);
    const std::string dllPath = DirectoryOfThisProgram() + "MD2.dll";

    Plugin p;
    try {
        p = Load(dllPath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const std::string abc = (scratch / "abc.txt").string();
    wincheck::WriteBytes(abc, "abc");

    wincheck::Run("the call checker catches a callee that leaves arguments or changes ESI", CallCheckerDetectsWrongCallees);
    wincheck::Run("exports: GetHash is ordinal 1, Init ordinal 2, plain names only", [&] { Exports(p); });
    wincheck::Run("GetHash over every MaxLen, before any Init", [&] { GetHashMaxLenTable(p, abc); });
    wincheck::Run("Init over every MaxLen", [&] { InitMaxLenTable(p); });
    wincheck::Run("GetHash failures return 0 and leave the buffer untouched",
                  [&] { FailuresLeaveTheBufferUntouched(p, scratch); });
    wincheck::Run("a file that others only read digests", [&] { ReadersShareTheFile(p, scratch); });
    wincheck::Run("the path's ANSI bytes reach CreateFileA unconverted", [&] { PathBytesAreNotConverted(p, scratch); });
    wincheck::Run("thread attach and detach, unload and reload", [&] { LoadAndUnload(p, dllPath, abc); });
    wincheck::Run("no memory is kept from one load to the next", [&] { NoLeakPerLoad(p, dllPath, abc); });
    wincheck::Run("version resource", [&] { VersionResource(p); });
    wincheck::Run("fixture digests", [&] { FixtureDigests(p, fixtures, listPath); });

    ::FreeLibrary(p.module);
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return wincheck::Summary();
}
