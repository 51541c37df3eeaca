// The Windows side of mdsum's tree walk, under wine: the listing asks for
// Windows 7's faster listing and falls back where the system refuses it, as
// XP does; and what the walk finds is opened by its full path, which reaches
// a file named like a device (nul, aux, com1.txt) and a root under \\?\.
//   win32_walk_tests.exe SCRATCH_DIR
#include "WinCheck.h"

#include <algorithm>
#include <vector>

#include "platform/FileIO.h"
#include "tools/Walk.h"
#include "tools/win32/WalkFind.h"

namespace {

using wincheck::Trace;

// The calls a stand-in for FindFirstFileExW saw, and how it answers them.
struct FindCall {
    FINDEX_INFO_LEVELS level;
    DWORD flags;
};
std::vector<FindCall> g_calls;
enum class Answer { AsTheSystem, AsXP, Denied } g_answer = Answer::AsTheSystem;

HANDLE WINAPI StandIn(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data, FINDEX_SEARCH_OPS search, LPVOID filter,
                      DWORD flags)
{
    g_calls.push_back({level, flags});
    if (g_answer == Answer::Denied || (g_answer == Answer::AsXP && (level != FindExInfoStandard || flags != 0))) {
        ::SetLastError(g_answer == Answer::Denied ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return ::FindFirstFileExW(pattern, level, data, search, filter, flags);
}

// The names a listing started so gives, sorted.
std::vector<std::wstring> Names(HANDLE find, WIN32_FIND_DATAW& data)
{
    std::vector<std::wstring> names;
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do
        names.emplace_back(data.cFileName);
    while (::FindNextFileW(find, &data));
    ::FindClose(find);
    std::sort(names.begin(), names.end());
    return names;
}

void ListingLevels(const std::filesystem::path& scratch)
{
    const std::filesystem::path dir = wincheck::FreshDirectory(scratch / "listed");
    wincheck::WriteBytes(dir / "one", "1");
    wincheck::WriteBytes(dir / "two", "2");
    const std::wstring pattern = dir.wstring() + L"\\*";
    const std::vector<std::wstring> expected = {L".", L"..", L"one", L"two"};
    struct Case {
        const char* what;
        Answer answer;
        std::vector<std::pair<int, DWORD>> calls;  // level and flags of each call, in order
        bool found;
    };
    const Case cases[] = {
        {"a system that takes them: basic information, large fetches, one call", Answer::AsTheSystem, {{1, 2}}, true},
        {"XP refuses both: the standard listing follows", Answer::AsXP, {{1, 2}, {0, 0}}, true},
        {"a refusal for another reason is not retried", Answer::Denied, {{1, 2}}, false},
    };
    for (const Case& c : cases) {
        Trace t(c.what);
        g_calls.clear();
        g_answer = c.answer;
        WIN32_FIND_DATAW data;
        const HANDLE find = mdsum::sys::FindFirst(pattern.c_str(), data, StandIn);
        const DWORD error = ::GetLastError();
        CHECK((find != INVALID_HANDLE_VALUE) == c.found) << "error " << error;
        if (!c.found) {
            CHECK(error == ERROR_ACCESS_DENIED) << "the reason is the system's: " << error;
        }
        CHECK(Names(find, data) == (c.found ? expected : std::vector<std::wstring>{}));
        CHECK(g_calls.size() == c.calls.size()) << g_calls.size() << " calls";
        for (std::size_t i = 0; i < std::min(g_calls.size(), c.calls.size()); ++i)
            CHECK(static_cast<int>(g_calls[i].level) == c.calls[i].first && g_calls[i].flags == c.calls[i].second)
                << "call " << i << ": level " << g_calls[i].level << ", flags " << g_calls[i].flags;
    }
}

// Every file a walk gives, as printed name, opened size and whether it opened as a disk file.
struct Found {
    std::string name;
    std::int64_t size;
    bool operator==(const Found&) const = default;
};

std::vector<Found> Walk(const std::string& root)
{
    std::vector<Found> found;
    const auto walk = mdsum::sys::WalkDirectory(root, false);
    CHECK(walk != nullptr) << root << " is not walked";
    if (walk == nullptr)
        return found;
    mdsum::sys::WalkEntry entry;
    while (walk->Next(entry)) {
        CHECK(entry.reason.empty()) << entry.name << ": " << entry.reason;
        Platform::FileInfo info;
        int error = 0;
        const std::string& opened = entry.path.empty() ? entry.name : entry.path;
        const Platform::FileHandle file = Platform::FileOpenAny(opened.c_str(), &info, &error);
        CHECK(file != Platform::INVALID_FILE) << opened << ": error " << error;
        if (file == Platform::INVALID_FILE)
            continue;
        CHECK(info.kind == Platform::FileKind::Regular) << opened << " is no disk file";
        found.push_back({entry.name, info.size});
        Platform::FileClose(file);
    }
    return found;
}

void DeviceNamesInATree(const std::filesystem::path& scratch)
{
    const std::filesystem::path dir = wincheck::FreshDirectory(scratch / "rn");
    // The wide API makes these files where the ANSI names would reach devices.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"aux", "auxiliary"}, {"com1.txt", "a port"}, {"nul", "not empty"}, {"plain", "x"}};
    const std::filesystem::path verbatim = L"\\\\?\\" + std::filesystem::absolute(dir).wstring();
    for (const auto& [name, bytes] : files)
        wincheck::WriteBytes(verbatim / name, bytes);
    std::vector<Found> expected;
    for (const auto& [name, bytes] : files)
        expected.push_back({"rn/" + name, static_cast<std::int64_t>(bytes.size())});
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(scratch);
    {
        Trace t("a relative root: names printed as joined, each the file found");
        CHECK(Walk("rn") == expected);
    }
    {
        Trace t("a root under \\\\?\\: its names reach the files too");
        const std::string root = "\\\\?\\" + std::filesystem::absolute("rn").string();
        std::vector<Found> prefixed = expected;
        for (Found& f : prefixed)
            f.name = root + f.name.substr(2);
        CHECK(Walk(root) == prefixed);
    }
    std::filesystem::current_path(old);
    // Removed by the names that reach them: remove_all would wait on the devices.
    for (const auto& file : files)
        ::DeleteFileW((verbatim / file.first).c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    wincheck::NoDialogs();
    if (argc != 2) {
        std::fprintf(stderr, "usage: win32_walk_tests SCRATCH_DIR\n");
        return 2;
    }
    const std::filesystem::path scratch = std::filesystem::absolute(wincheck::FreshDirectory(argv[1]));
    wincheck::Run("the listing asks for Windows 7's and falls back to XP's", [&] { ListingLevels(scratch); });
    wincheck::Run("a walk opens what it found, even named like a device", [&] { DeviceNamesInATree(scratch); });
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
    return wincheck::Summary();
}
