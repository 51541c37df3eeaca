// The tree walk of mdsum -r through its system interface: a listing that
// gives no entry types, directories that vanish or are replaced while the
// walk is in them, and the directories it holds open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FileIO.h"
#include "tools/Walk.h"
#include "tools/WalkSystem.h"

namespace {

namespace fs = std::filesystem;
using mdsum::sys::Directory;
using mdsum::sys::DirectoryEntry;
using mdsum::sys::EntryKind;
using mdsum::sys::OpenedDirectory;
using mdsum::sys::WalkEntry;
using mdsum::sys::WalkSystem;

// The system's walk, with what it does seen or changed by the test: the
// entry types dropped from every listing (as file systems that give
// DT_UNKNOWN do), and a hook run before each directory is opened.
class Scripted final : public WalkSystem {
public:
    bool dropTypes = false;
    std::function<void(const std::string& path)> beforeOpen;

    std::string SystemRoot(const std::string& root) const override { return native_->SystemRoot(root); }
    std::string SystemJoin(const std::string& d, const std::string& base) const override
    {
        return native_->SystemJoin(d, base);
    }
    bool IsDirectory(const std::string& root) const override { return native_->IsDirectory(root); }
    bool Open(const std::string& path, const Directory* parent, std::size_t base, OpenedDirectory& opened,
              std::string& reason) const override
    {
        if (beforeOpen)
            beforeOpen(path);
        return native_->Open(path, parent, base, opened, reason);
    }
    bool List(const std::string& path, const OpenedDirectory& opened, std::vector<DirectoryEntry>& entries,
              std::string& reason) const override
    {
        const bool listed = native_->List(path, opened, entries, reason);
        if (dropTypes)
            for (DirectoryEntry& e : entries)
                e.attributes = DT_UNKNOWN;
        return listed;
    }
    bool Classify(const std::string& name, std::size_t base, const Directory* dir, const DirectoryEntry& entry,
                  bool followLinks, EntryKind& kind, std::string& reason) const override
    {
        return native_->Classify(name, base, dir, entry, followLinks, kind, reason);
    }
    bool ListedAsDirectory(const DirectoryEntry& entry) const noexcept override
    {
        return native_->ListedAsDirectory(entry);
    }
    bool EndsWithSeparator(const std::string& path) const noexcept override
    {
        return native_->EndsWithSeparator(path);
    }

private:
    std::shared_ptr<const WalkSystem> native_ = mdsum::sys::NativeWalkSystem();
};

// One step as the test compares it: the name, and the file's bytes read
// where the walk says it is, or the report.
struct Step {
    std::string name;
    std::string what;
    bool operator==(const Step&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Step& s)
{
    return os << s.name << " -> " << s.what;
}

// The bytes of a file the walk gave, read through its directory when the
// walk holds it, else by its name.
std::string ReadEntry(const WalkEntry& e)
{
    Platform::FileInfo info;
    int error = 0;
    const Platform::FileHandle file = e.dir != nullptr ? e.dir->OpenFile(e.name.c_str() + e.base, &info, &error)
                                                       : Platform::FileOpenAny(e.name.c_str(), &info, &error);
    if (file == Platform::INVALID_FILE)
        return "open failed: " + std::to_string(error);
    std::string bytes;
    char buffer[4096];
    for (std::uint32_t got = 0; Platform::FileReadAny(file, buffer, sizeof buffer, &got, &error) && got > 0;)
        bytes.append(buffer, got);
    Platform::FileClose(file);
    return bytes;
}

// Every step of a walk of root, each file read as soon as it is given.
std::vector<Step> Walk(const std::string& root, bool follow, std::size_t held, unsigned helpers = 0,
                       std::shared_ptr<const WalkSystem> system = mdsum::sys::NativeWalkSystem())
{
    std::vector<Step> steps;
    const std::unique_ptr<mdsum::sys::TreeWalk> walk =
        mdsum::sys::WalkDirectory(root, follow, held, helpers, std::move(system));
    if (walk == nullptr)
        return steps;
    for (WalkEntry e; walk->Next(e);)
        steps.push_back({e.name, e.reason.empty() ? ReadEntry(e) : "report: " + e.reason});
    return steps;
}

class WalkTest : public testing::Test {
protected:
    testsupport::TempDir dir;
    std::string Root() const { return (dir.path() / "tree").string(); }

    // Files, a link to one, a link to a directory, a link back up (a loop
    // with links followed), a dangling link, a FIFO and odd names.
    void MakeTree()
    {
        for (const char* sub : {"tree", "tree/a", "tree/a/deep", "tree/b", "tree/c"})
            fs::create_directory(dir.path() / sub);
        dir.Write("tree/a b", "1");
        dir.Write("tree/a/x", "7");
        dir.Write("tree/a/deep/new\nline", "2");
        dir.Write("tree/b/Z", "3");
        dir.Write("tree/b/z", "4");
        dir.Write("tree/c/only", "5");
        fs::create_symlink("a b", dir.path() / "tree/link to file");
        fs::create_symlink("b", dir.path() / "tree/link to dir");
        fs::create_symlink("..", dir.path() / "tree/a/up");
        fs::create_symlink("nowhere", dir.path() / "tree/dangling");
        ASSERT_EQ(::mkfifo((dir.path() / "tree/b/fifo").c_str(), 0644), 0);
    }
};

// A file system that gives no entry types costs a stat an entry, and the
// walk is step for step the same: the same files, links, loops and reports,
// with links followed or not, whether directories are held open or not.
TEST_F(WalkTest, AListingWithoutEntryTypesWalksTheSame)
{
    MakeTree();
    for (const bool follow : {false, true})
        for (const std::size_t held : {std::size_t{1}, std::size_t{64}}) {
            SCOPED_TRACE(std::string(follow ? "-L" : "no -L") + ", held " + std::to_string(held));
            const std::vector<Step> typed = Walk(Root(), follow, held);
            ASSERT_EQ(typed.size(), follow ? 11u : 8u);
            auto untyped = std::make_shared<Scripted>();
            untyped->dropTypes = true;
            EXPECT_EQ(Walk(Root(), follow, held, 0, untyped), typed);
            // Listed ahead on helper threads, the same steps.
            EXPECT_EQ(Walk(Root(), follow, held, 3), typed);
        }
}

// A directory removed after its parent was listed, and one replaced by a
// file, are reported where they stood; one replaced by another directory is
// walked as what is there when it is entered. Every file is read from the
// directory it was listed in, so no name is digested twice or with bytes
// that are not its own.
TEST_F(WalkTest, ADirectoryThatVanishesOrIsReplacedIsReported)
{
    MakeTree();
    const fs::path tree = dir.path() / "tree";
    auto script = std::make_shared<Scripted>();
    script->beforeOpen = [&](const std::string& path) {
        if (path == Root() + "/a/deep") {
            // Entered next: gone. Then b turns into a file and c into another directory.
            fs::remove_all(tree / "a/deep");
            fs::remove_all(tree / "b");
            dir.Write("tree/b", "now a file");
            fs::rename(tree / "c", tree / "c.old");
            fs::create_directory(tree / "c");
            dir.Write("tree/c/other", "6");
        }
    };
    const std::vector<Step> steps = Walk(Root(), false, 64, 0, script);
    const std::vector<Step> expected = {
        {Root() + "/a/deep", "report: No such file or directory"},
        {Root() + "/a/x", "7"},
        {Root() + "/a b", "1"},
        {Root() + "/b", "report: Not a directory"},
        {Root() + "/c/other", "6"},
        {Root() + "/dangling", "report: No such file or directory"},
        {Root() + "/link to dir", "now a file"},  // a link to a file is the file
        {Root() + "/link to file", "1"},
    };
    EXPECT_EQ(steps, expected);
}

// Files given by the walk open in their own directory even once the
// directory has been renamed: the bytes are those of the name listed.
TEST_F(WalkTest, AFileOpensInTheDirectoryItWasListedIn)
{
    MakeTree();
    const auto walk = mdsum::sys::WalkDirectory(Root(), false, 64);
    ASSERT_NE(walk, nullptr);
    std::vector<WalkEntry> given;
    for (WalkEntry e; walk->Next(e);)
        given.push_back(std::move(e));
    fs::rename(dir.path() / "tree", dir.path() / "moved");
    dir.Write("tree", "a file where the tree was");
    ASSERT_EQ(given.at(2).name, Root() + "/a b");
    EXPECT_EQ(ReadEntry(given.at(2)), "1");
}

// Directories listed ahead of the walk, several at once on helper threads,
// give the walk step for step as it is without them, in a tree of many
// small directories at several depths, whatever the limit on held ones.
TEST_F(WalkTest, ListingAheadGivesTheSameSteps)
{
    for (int a = 0; a < 12; ++a)
        for (int b = 0; b < 6; ++b) {
            const std::string sub = "tree/a" + std::to_string(a) + "/b" + std::to_string(b);
            fs::create_directories(dir.path() / sub / "c");
            dir.Write(sub + "/f", sub);
            dir.Write(sub + "/c/g", sub + "g");
            if (b % 2 == 0)
                dir.Write("tree/a" + std::to_string(a) + "/z" + std::to_string(b), "z");
        }
    fs::create_directory(dir.path() / "tree/a3/b2/locked");
    fs::permissions(dir.path() / "tree/a3/b2/locked", fs::perms::none);
    const std::vector<Step> alone = Walk(Root(), false, 64);
    ASSERT_GE(alone.size(), 12u * 6u * 2u);
    for (const std::size_t held : {std::size_t{8}, std::size_t{64}})
        for (const unsigned helpers : {1u, 4u}) {
            SCOPED_TRACE("held " + std::to_string(held) + ", helpers " + std::to_string(helpers));
            for (int run = 0; run < 5; ++run)
                EXPECT_EQ(Walk(Root(), false, held, helpers), alone);
        }
    fs::permissions(dir.path() / "tree/a3/b2/locked", fs::perms(0755));
}

int OpenDescriptors()
{
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

// However many directories' files are still out with the names given, and
// however deep the path, the walk holds at most `held` directories open;
// every file still opens, relative to its directory or by its name.
TEST_F(WalkTest, HeldDirectoriesStayWithinTheirLimit)
{
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
    fs::path deep = dir.path() / "tree";
    fs::create_directory(deep);
    for (int i = 0; i < 40; ++i) {
        dir.Write((deep / ("f" + std::to_string(i))).lexically_relative(dir.path()).string(), std::to_string(i));
        deep /= "d";
        fs::create_directory(deep);
    }
    for (int i = 0; i < 100; ++i) {
        fs::create_directory(dir.path() / "tree" / ("w" + std::to_string(i)));
        dir.Write("tree/w" + std::to_string(i) + "/f", std::to_string(i));
    }
    constexpr std::size_t kHeld = 8;
    const int before = OpenDescriptors();
    const auto walk = mdsum::sys::WalkDirectory(Root(), false, kHeld);
    std::vector<WalkEntry> given;
    int most = 0;
    for (WalkEntry e; walk->Next(e);) {
        EXPECT_TRUE(e.reason.empty()) << e.name << ": " << e.reason;
        given.push_back(std::move(e));
        most = std::max(most, OpenDescriptors() - before);
    }
    ASSERT_EQ(given.size(), 140u);
    // One more than held: the directory being listed before the walk
    // decides whether to keep it.
    EXPECT_LE(most, static_cast<int>(kHeld) + 1);
    for (const WalkEntry& e : given) {
        const std::string leaf = e.name.substr(e.name.rfind('/') + 1);
        const std::string parent = fs::path(e.name).parent_path().filename().string();
        const std::string expected = leaf == "f" ? parent.substr(1) : leaf.substr(1);
        EXPECT_EQ(ReadEntry(e), expected) << e.name;
    }
}

// A directory's entries come in the byte order of their names: names that
// share their first eight bytes or more, that are prefixes of one another,
// shorter than eight bytes, or with bytes above 0x7f.
TEST_F(WalkTest, EntriesComeInTheByteOrderOfTheirNames)
{
    std::vector<std::string> names = {"prefix00b", "prefix00a", "prefix00", "prefix0", "prefix00\xff", "prefix00~",
                                      "prefix0\xc3\xa9", "\xc3\xa9t\xc3\xa9", "Z", "a", "a b", "ab",
                                      "same_first_eight_2", "same_first_eight_10", "same_first_eight_1", "~"};
    fs::create_directory(dir.path() / "tree");
    for (const std::string& n : names)
        dir.Write("tree/" + n, n);
    std::sort(names.begin(), names.end());
    const auto walk = mdsum::sys::WalkDirectory(Root(), false, 64);
    std::vector<std::string> given;
    for (WalkEntry e; walk->Next(e);)
        given.push_back(e.name.substr(Root().size() + 1));
    EXPECT_EQ(given, names);
}

// With only one descriptor to spare (the file being read needs it) the
// walk holds no directory: each is listed and closed before its entries are
// given, and they open by their whole names.
TEST_F(WalkTest, OneSpareDescriptorHoldsNoDirectory)
{
    if (!fs::is_directory("/proc/self/fd"))
        GTEST_SKIP() << "no /proc/self/fd to count descriptors in";
    fs::create_directories(dir.path() / "tree" / "a" / "b");
    dir.Write("tree/a/inner", "x");
    dir.Write("tree/a/b/deep", "y");
    dir.Write("tree/top", "z");
    const std::size_t held = mdsum::sys::WalkHeldDirectories(1);
    EXPECT_EQ(held, 0u);
    const int before = OpenDescriptors();
    const auto walk = mdsum::sys::WalkDirectory(Root(), false, held);
    std::vector<std::string> names;
    for (WalkEntry e; walk->Next(e);) {
        EXPECT_TRUE(e.reason.empty()) << e.name << ": " << e.reason;
        EXPECT_EQ(OpenDescriptors() - before, 0) << e.name;
        EXPECT_EQ(e.dir, nullptr) << e.name;
        names.push_back(e.name.substr(Root().size()) + "=" + ReadEntry(e));
    }
    EXPECT_EQ(names, (std::vector<std::string>{"/a/b/deep=y", "/a/inner=x", "/top=z"}));
}

}  // namespace
