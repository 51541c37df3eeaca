// Trees and their lists as people keep them: an audit of a tree against its
// list (--audit), new files added to a list (-u), lists whose name says their
// algorithm, lists written on Windows (a byte-order mark, UTF-16LE), -o and
// --exclude.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "MdsumSupport.h"

namespace mdsumtest {
namespace {

namespace fs = std::filesystem;

std::string Md5(std::string_view bytes)
{
    return DigestBy("MD5", bytes);
}

void Put(const fs::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// UTF-8 text as UTF-16LE (code points below U+0800: the names here need no more).
std::string Utf16(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned c = static_cast<unsigned char>(utf8[i]);
        if (c >= 0xC0)
            c = ((c & 0x1F) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F);
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

ino_t Inode(const fs::path& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class MdsumTreeTest : public MdsumTest {
protected:
    void SetUp() override { fs::permissions(dir.path(), fs::perms::all); }

    // In root (made, and writable by nobody): d/a, d/b, d/sub/c and their
    // list d.md5, as mdsum -r writes it.
    std::string MakeTree(const fs::path& root)
    {
        fs::create_directories(root / "d" / "sub");
        fs::permissions(root, fs::perms::all);
        Put(root / "d/a", "alpha\n");
        Put(root / "d/b", "beta\n");
        Put(root / "d/sub/c", "gamma\n");
        const Result made = RunProcess({MDSUM_PATH, "-a", "md5", "-r", "d"}, root);
        EXPECT_EQ(made.status, 0);
        Put(root / "d.md5", made.out);
        return made.out;
    }
    Result MdsumIn(const fs::path& root, const Args& args, bool asNobody = true)
    {
        return RunProcess(Cat({MDSUM_PATH}, args), root, "", asNobody);
    }
};

// One change to a tree since its list was made, and what the audit and the
// update say of it.
struct TreeCase {
    const char* what;
    void (*change)(const fs::path& root);
    std::string out, err;  // of the audit
    int status;
    std::string added;  // the lines the update adds
    std::string updateErr;
    int updateStatus;
};

std::vector<TreeCase> TreeCases()
{
    const std::string ok = "d/a: OK\nd/b: OK\nd/sub/c: OK\n";
    const std::string missing = "mdsum: d/b: No such file or directory\nmdsum: WARNING: 1 listed file could not be read\n";
    const std::string one = "mdsum: WARNING: 1 file is not in the list\n";
    return {
        {"nothing changed", [](const fs::path&) {}, ok, "", 0, "", "", 0},
        {"a new file", [](const fs::path& r) { Put(r / "d/new", "new\n"); }, ok + "d/new: NEW\n", one, 1,
         Md5("new\n") + "  d/new\n", "", 0},
        {"a removed file", [](const fs::path& r) { fs::remove(r / "d/b"); },
         "d/a: OK\nd/b: FAILED open or read\nd/sub/c: OK\n", missing, 1, "", "", 0},
        {"a changed file", [](const fs::path& r) { Put(r / "d/a", "ALPHA\n"); }, "d/a: FAILED\nd/b: OK\nd/sub/c: OK\n",
         "mdsum: WARNING: 1 computed checksum did NOT match\n", 1, "", "", 0},
        {"a renamed file", [](const fs::path& r) { fs::rename(r / "d/b", r / "d/sub/b2"); },
         "d/a: OK\nd/b: FAILED open or read\nd/sub/c: OK\nd/sub/b2: NEW\n", missing + one, 1,
         Md5("beta\n") + "  d/sub/b2\n", "", 0},
        {"a new empty directory", [](const fs::path& r) { fs::create_directory(r / "d/empty"); }, ok, "", 0, "", "", 0},
        {"a new unreadable file",
         [](const fs::path& r) {
             Put(r / "d/secret", "secret\n");
             fs::permissions(r / "d/secret", fs::perms::none);
         },
         ok + "d/secret: NEW\n", one, 1, "", "mdsum: d/secret: Permission denied\nmdsum: d.md5: not updated\n", 1},
    };
}

TEST_F(MdsumTreeTest, AuditAndUpdateOverATable)
{
    int n = 0;
    for (const TreeCase& c : TreeCases()) {
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(std::string(c.what) + " at -j " + jobs);
            const fs::path root = dir.path() / std::to_string(n++);
            const std::string list = MakeTree(root);
            c.change(root);
            const Result audit = MdsumIn(root, {"-j", jobs, "-c", "d.md5", "--audit=d"});
            EXPECT_EQ(audit.out, c.out);
            EXPECT_EQ(audit.err, c.err);
            EXPECT_EQ(audit.status, c.status);

            const ino_t before = Inode(root / "d.md5");
            const Result update = MdsumIn(root, {"-j", jobs, "-u", "d.md5", "-r", "d"});
            EXPECT_EQ(update.out, "");
            EXPECT_EQ(update.err, c.updateErr);
            EXPECT_EQ(update.status, c.updateStatus);
            EXPECT_EQ(Slurp(root / "d.md5"), list + c.added);
            // A list with nothing to add, or that cannot be updated, is not rewritten.
            EXPECT_EQ(Inode(root / "d.md5") == before, c.added.empty());
            EXPECT_EQ(fs::directory_iterator(root) == fs::directory_iterator(), false);
            for (const fs::directory_entry& e : fs::directory_iterator(root))
                EXPECT_TRUE(e.path().filename() == "d" || e.path().filename() == "d.md5") << e.path();
            if (c.updateStatus == 0 && !c.added.empty()) {
                // Updated, the list names every file: an audit finds nothing new.
                const Result again = MdsumIn(root, {"-j", jobs, "-c", "d.md5", "--audit=d"});
                EXPECT_EQ(again.err.find("NEW"), std::string::npos);
                EXPECT_EQ(again.out.find("NEW"), std::string::npos);
            }
        }
    }
}

// What an audit does with the options of a check, names listed twice or in
// another form, and names that need escaping.
TEST_F(MdsumTreeTest, AuditNamesAndOptions)
{
    const fs::path root = dir.path() / "t";
    const std::string list = MakeTree(root);
    Put(root / "d/new\nline", "x");
    Put(root / "d.md5", list + list + Md5("gamma\n") + "  ./d//sub/c\n");  // every line twice, one as ./d//
    struct Case {
        Args options;
        std::string out, err;
    };
    const std::string fresh = "\\d/new\\nline: NEW\n";
    const std::string warning = "mdsum: WARNING: 1 file is not in the list\n";
    const Case cases[] = {
        {{}, "d/a: OK\nd/b: OK\nd/sub/c: OK\nd/a: OK\nd/b: OK\nd/sub/c: OK\n./d//sub/c: OK\n" + fresh, warning},
        {{"--quiet"}, fresh, warning},
        {{"--status"}, "", ""},
        {{"--strict", "--ignore-missing", "--quiet"}, fresh, warning},
        {{"--quiet", "--exclude=new*"}, "", ""},
        // Each walk names its files as its root is written.
        {{"--quiet", "--audit=./d/"}, fresh + "\\./d/new\\nline: NEW\n", "mdsum: WARNING: 2 files are not in the list\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        const Result r = MdsumIn(root, Cat({"-c", "d.md5", "--audit=d"}, c.options));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.out.find("NEW") != std::string::npos || c.options.size() == 1 ? 1 : 0) << r.err;
    }
    // The list inside the tree it lists is not new; a tree that is not one is an error.
    const Result inside = RunProcess({MDSUM_PATH, "-c", "../d.md5", "--audit=.", "--quiet"}, root / "d");
    EXPECT_EQ(inside.status, 1);  // the names are relative to the parent: every file is new
    fs::rename(root / "d.md5", root / "d/d.md5");
    const Result self = MdsumIn(root, {"-c", "d/d.md5", "--audit=d", "--quiet", "--exclude=new*"});
    EXPECT_EQ(self.out, "");
    EXPECT_EQ(self.status, 0);
    const Result notDir = MdsumIn(root, {"-c", "d/d.md5", "--audit=d/a", "--audit=none", "--quiet",
                                         "--exclude=new*"});
    EXPECT_EQ(notDir.err, "mdsum: d/a: not a directory\nmdsum: none: no such directory\n");
    EXPECT_EQ(notDir.status, 1);
    // Usage: --audit only with a check, --exclude only with a walk.
    EXPECT_EQ(MdsumIn(root, {"--audit=d", "d/a"}).err,
              "mdsum: the --audit option is meaningful only when verifying checksums\n"
              "Try 'mdsum --help' for more information.\n");
    EXPECT_EQ(MdsumIn(root, {"--exclude=x", "d/a"}).err,
              "mdsum: the --exclude option is meaningful only with --recursive or --audit\n"
              "Try 'mdsum --help' for more information.\n");
}

TEST_F(MdsumTreeTest, UpdateKeepsTheListWhateverFails)
{
    const fs::path root = dir.path() / "t";
    const std::string list = MakeTree(root);
    Put(root / "d/new", "new\n");
    const std::string line = Md5("new\n") + "  d/new\n";

    // A list directory without write permission, for nobody.
    fs::create_directory(root / "ro");
    Put(root / "ro/d.md5", list);
    fs::permissions(root / "ro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const Result ro = MdsumIn(root, {"-u", "ro/d.md5", "-r", "d"});
    EXPECT_EQ(ro.err, "mdsum: ro/d.md5: cannot write beside it: Permission denied\n");
    EXPECT_EQ(ro.status, 1);
    EXPECT_EQ(Slurp(root / "ro/d.md5"), list);

    // What the list names is not read again: a listed file that cannot be read is no failure.
    fs::permissions(root / "d/a", fs::perms::none);
    Put(root / "again.md5", list);
    const Result unread = MdsumIn(root, {"-u", "again.md5", "-r", "d"});
    EXPECT_EQ(unread.err, "");
    EXPECT_EQ(unread.status, 0);
    EXPECT_EQ(Slurp(root / "again.md5"), list + line);
    fs::remove(root / "again.md5");

    // A link is updated at its target, whose mode stays; the link stays a link.
    fs::permissions(root / "d.md5", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("d.md5", root / "link.md5");
    const Result linked = MdsumIn(root, {"-u", "link.md5", "-r", "d"}, false);
    EXPECT_EQ(linked.err, "");
    EXPECT_TRUE(fs::is_symlink(root / "link.md5"));
    EXPECT_EQ(Slurp(root / "d.md5"), list + line);
    EXPECT_EQ(fs::status(root / "d.md5").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // A missing list is created, in the form the options say; a name given
    // twice is added once; a file the list names is not digested again.
    const Result created = MdsumIn(root, {"--tag", "-u", "new.md4", "d/a", "./d/a", "d/new", "d/b"}, false);
    EXPECT_EQ(created.status, 0) << created.err;
    EXPECT_EQ(Slurp(root / "new.md4"), "MD4 (d/a) = " + DigestBy("MD4", "alpha\n") + "\nMD4 (d/new) = " +
                                           DigestBy("MD4", "new\n") + "\nMD4 (d/b) = " + DigestBy("MD4", "beta\n") +
                                           "\n");
    // Tagged lines keep their tag, and -a may not contradict it.
    Put(root / "d/newer", "newer\n");
    EXPECT_EQ(MdsumIn(root, {"-u", "new.md4", "-r", "d"}, false).status, 0);
    const std::string md4 = Slurp(root / "new.md4");
    EXPECT_EQ(md4.substr(md4.rfind("MD4 (d/newer)")), "MD4 (d/newer) = " + DigestBy("MD4", "newer\n") +
                                                          "\nMD4 (d/sub/c) = " + DigestBy("MD4", "gamma\n") + "\n");
    const Result contradicts = MdsumIn(root, {"-a", "md5", "-u", "new.md4", "d/a"}, false);
    EXPECT_EQ(contradicts.err, "mdsum: new.md4: its lines are MD4, not MD5\n");
    EXPECT_EQ(contradicts.status, 1);
    // An untagged list whose name does not say its algorithm is not guessed at.
    Put(root / "plain", list);
    const Result plain = MdsumIn(root, {"-u", "plain", "-r", "d"}, false);
    EXPECT_EQ(plain.err, "mdsum: plain: its lines do not say their algorithm: give it with -a\n");
    EXPECT_EQ(Slurp(root / "plain"), list);
    // A list of "DIGEST NAME" lines, with one blank, gets such lines.
    std::string reversed;
    for (std::size_t at = 0; at < list.size(); at = list.find('\n', at) + 1)
        reversed += list.substr(at, 32) + list.substr(at + 33, list.find('\n', at) + 1 - at - 33);
    Put(root / "bsd.md5", reversed);
    Put(root / "d/new\\x", "");
    EXPECT_EQ(MdsumIn(root, {"-u", "bsd.md5", "d/new", "d/new\\x"}, false).status, 0);
    EXPECT_EQ(Slurp(root / "bsd.md5"), reversed + Md5("new\n") + " d/new\n\\" + Md5("") + " d/new\\\\x\n");
    EXPECT_EQ(MdsumIn(root, {"-c", "--quiet", "bsd.md5"}, false).status, 0);
    fs::remove(root / "d/new\\x");
    // A last line without its newline is made whole before lines are added.
    Put(root / "cut.md5", list.substr(0, list.size() - 1));
    EXPECT_EQ(MdsumIn(root, {"-u", "cut.md5", "-r", "d"}, false).status, 0);
    EXPECT_EQ(Slurp(root / "cut.md5"), list + Md5("new\n") + "  d/new\n" + Md5("newer\n") + "  d/newer\n");
    for (const Args& refused : {Args{"-u", "-", "d/a"}, Args{"-u", "x.md5"}, Args{"-u", "x.md5", "-"},
                                Args{"-u", "x.md5", "-c", "d/a"}, Args{"-u", "x.md5", "-z", "d/a"},
                                Args{"-u", "x.md5", "-a", "md5,md4", "d/a"}, Args{"-u", "d.md5", "-o", "d.md5", "d/a"}}) {
        const Result r = MdsumIn(root, refused, false);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(refused);
        EXPECT_NE(r.err.find("Try 'mdsum --help'"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(root / "x.md5"));
    EXPECT_EQ(Slurp(root / "d.md5"), list + line);
}

// Untagged lines take their algorithm from -a, then from the program's name,
// then from the list's name; a hint names the algorithm that would have matched.
TEST_F(MdsumTreeTest, TheListsNameSaysItsAlgorithm)
{
    dir.Write("f", "abc");
    std::map<std::string, std::string> digest;
    for (const char* name : {"MD2", "MD4", "MD5"})
        digest[name] = DigestBy(name, "abc") + "  f\n";
    fs::create_symlink(MDSUM_PATH, dir.path() / "md2sum");
    fs::copy_file(MDSUM_PATH, dir.path() / "md5sum");
    struct Case {
        std::string program;
        Args options;
        std::string list, algorithm;  // the list's name and the algorithm of its line
        std::string out, err;
    };
    const std::string ok = "f: OK\n", failed = "f: FAILED\n";
    const std::string mismatch = "mdsum: WARNING: 1 computed checksum did NOT match\n";
    const Case cases[] = {
        {"mdsum", {}, "x.md5", "MD5", ok, ""},
        {"mdsum", {}, "X.MD5", "MD5", ok, ""},
        {"mdsum", {}, "x.md4", "MD4", ok, ""},
        {"mdsum", {}, "MD5SUMS", "MD5", ok, ""},
        {"mdsum", {}, "md4sums", "MD4", ok, ""},
        {"mdsum", {}, "sub/MD2SUMS", "MD2", ok, ""},
        {"mdsum", {}, "x.md5.txt", "MD2", ok, ""},
        {"mdsum", {}, "x.md2", "MD5", failed, mismatch},  // the name chose: no hint
        {"mdsum", {}, "x.txt", "MD5", failed, mismatch + "mdsum: hint: these look like MD5 digests: try -a md5\n"},
        {"mdsum", {}, "x.txt", "MD4", failed, mismatch + "mdsum: hint: these look like MD4 digests: try -a md4\n"},
        {"mdsum", {"--status"}, "x.txt", "MD5", "", ""},
        {"mdsum", {"--quiet"}, "x.txt", "MD5", failed, mismatch + "mdsum: hint: these look like MD5 digests: try -a md5\n"},
        // -a and the program's name come first, and then no hint is given.
        {"mdsum", {"-a", "md2"}, "x.md5", "MD5", failed, mismatch},
        {"mdsum", {"-a", "md5"}, "x.md4", "MD5", ok, ""},
        {"md2sum", {}, "x.md5", "MD5", failed, "md2sum: WARNING: 1 computed checksum did NOT match\n"},
        {"md5sum", {}, "x.md4", "MD4", failed, "md5sum: WARNING: 1 computed checksum did NOT match\n"},
    };
    fs::create_directory(dir.path() / "sub");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + testing::PrintToString(c.options) + " " + c.list + " of " + c.algorithm);
        dir.Write(c.list, digest[c.algorithm]);
        const std::string program = c.program == "mdsum" ? MDSUM_PATH : (dir.path() / c.program).string();
        const Result r = RunProcess(Cat(Cat({program, "-c"}, c.options), {c.list}), dir.path());
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, c.out == ok ? 0 : 1);
        fs::remove(dir.path() / c.list);
    }
    // A hint only when every line failed, and only from lines whose digests were tried.
    dir.Write("g", "g");
    dir.Write("mixed", digest["MD5"] + DigestBy("MD2", "g") + "  g\n");
    EXPECT_EQ(Mdsum({"-c", "mixed"}).err, mismatch);
}

// Lists in UTF-8 with a byte-order mark and in UTF-16LE with one, as
// Windows writes them (CRLF line ends), checked, audited and updated.
TEST_F(MdsumTreeTest, ListsWrittenOnWindows)
{
    fs::create_directory(dir.path() / "d");
    dir.Write("d/ma\xC3\xB1" "ana", "tomorrow");
    dir.Write("d/a", "alpha\n");
    const std::string lines = Md5("alpha\n") + "  d/a\r\n" + Md5("tomorrow") + "  d/ma\xC3\xB1" "ana\r\n";
    const std::string ok = "d/a: OK\nd/ma\xC3\xB1" "ana: OK\n";
    dir.Write("bom.md5", "\xEF\xBB\xBF" + lines);
    dir.Write("wide.md5", "\xFF\xFE" + Utf16(lines));
    dir.Write("d/new", "new\n");
    for (const char* list : {"bom.md5", "wide.md5"}) {
        SCOPED_TRACE(list);
        const Result check = Mdsum({"-c", list, "--audit=d"});
        EXPECT_EQ(check.out, ok + "d/new: NEW\n");
        EXPECT_EQ(check.err, "mdsum: WARNING: 1 file is not in the list\n");
        EXPECT_EQ(check.status, 1);
        EXPECT_EQ(Mdsum({"-u", list, "-r", "d"}).status, 0);
    }
    // The lines added are in the list's own encoding and line ends.
    const std::string added = Md5("new\n") + "  d/new\r\n";
    EXPECT_EQ(Slurp(dir.path() / "bom.md5"), "\xEF\xBB\xBF" + lines + added);
    EXPECT_EQ(Slurp(dir.path() / "wide.md5"), "\xFF\xFE" + Utf16(lines + added));
    for (const char* list : {"bom.md5", "wide.md5"})
        EXPECT_EQ(Mdsum({"-c", list, "--audit=d"}).out, ok + "d/new: OK\n");
    // A name that is not UTF-8 cannot go into a UTF-16 list, which stays.
    dir.Write("d/\xFF", "");
    const Result bad = Mdsum({"-u", "wide.md5", "-r", "d"});
    EXPECT_EQ(bad.err, "mdsum: 'd/'$'\\377': the name is not UTF-8, which a UTF-16 list cannot hold\n"
                       "mdsum: wide.md5: not updated\n");
    EXPECT_EQ(Slurp(dir.path() / "wide.md5"), "\xFF\xFE" + Utf16(lines + added));
    // A long UTF-16 list, whose lines and characters straddle the reads.
    std::string many;
    for (int i = 0; i < 3000; ++i)
        many += lines;
    dir.Write("long.md5", "\xFF\xFE" + Utf16(many));
    const Result manyOk = Mdsum({"-c", "--quiet", "long.md5"});
    EXPECT_EQ(manyOk.out, "");
    EXPECT_EQ(manyOk.status, 0);
    EXPECT_EQ(Mdsum({"-c", "long.md5"}).out.size(), 3000 * ok.size());
    // The same list read from a pipe, which has no name to say its algorithm.
    EXPECT_EQ(Mdsum({"-a", "md5", "-c", "-"}, "\xFF\xFE" + Utf16(lines)).out, ok);
}

// A UTF-16 list's line that is not valid UTF-16 names no file (a stand-in
// character would name another one, here present and matching): it is
// improperly formatted, so --strict fails, and the warning names the MD5 that
// the list's name gives. A UTF-8 list's bytes are names.
TEST_F(MdsumTreeTest, ListLinesThatAreNotUtf16NameNothing)
{
    fs::create_directory(dir.path() / "d");
    dir.Write("d/a", "alpha\n");
    dir.Write("d/\xEF\xBF\xBD", "alpha\n");  // U+FFFD
    dir.Write("d/\xFF", "alpha\n");
    const std::string good = Utf16(Md5("alpha\n") + "  d/a\n");
    const std::string name = Utf16(Md5("alpha\n") + "  d/");
    const std::string bad = "mdsum: l.md5: 2: improperly formatted MD5 checksum line\n"
                            "mdsum: WARNING: 1 line is improperly formatted\n";
    struct Case {
        const char* what;
        std::string list;  // after the mark
    };
    const Case cases[] = {
        {"a high half alone", good + name + std::string("\x00\xD8\n\0", 4)},
        {"a low half alone", good + name + std::string("\x00\xDC\n\0", 4)},
        {"two high halves", good + name + std::string("\x00\xD8\x00\xD8\x00\xDC\n\0", 8)},
        {"a high half at the end", good + name + std::string("\x00\xD8", 2)},
        {"an odd last byte", good + "x"},
        {"an odd byte after the last name", good + name + "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.Write("l.md5", "\xFF\xFE" + c.list);
        const Result strict = Mdsum({"-c", "-w", "--strict", "l.md5"});
        EXPECT_EQ(strict.out, "d/a: OK\n");
        EXPECT_EQ(strict.err, bad);
        EXPECT_EQ(strict.status, 1);
        EXPECT_EQ(Mdsum({"-c", "l.md5"}).status, 0);  // as any improperly formatted line
    }
    // The update keeps such a line as it is and never takes it for a name;
    // after half a unit at the end no UTF-16 line can follow: refused.
    dir.Write("d/new", "new\n");
    const std::string middle = good + name + std::string("\x00\xDC\n\0", 4);
    dir.Write("l.md5", "\xFF\xFE" + middle);
    EXPECT_EQ(Mdsum({"-u", "l.md5", "d/a", "d/\xEF\xBF\xBD"}).status, 0);
    EXPECT_EQ(Slurp(dir.path() / "l.md5"), "\xFF\xFE" + middle + Utf16(Md5("alpha\n") + "  d/") +
                                               std::string("\xFD\xFF\n\0", 4));
    dir.Write("l.md5", "\xFF\xFE" + good + "x");
    const Result odd = Mdsum({"-u", "l.md5", "d/new"});
    EXPECT_EQ(odd.err, "mdsum: l.md5: its last line is not valid UTF-16\n");
    EXPECT_EQ(odd.status, 1);
    EXPECT_EQ(Slurp(dir.path() / "l.md5"), "\xFF\xFE" + good + "x");
    // After a UTF-8 mark, bytes that are not UTF-8 are the name's bytes, as names are.
    dir.Write("l.md5", "\xEF\xBB\xBF" + Md5("alpha\n") + "  d/\xFF\n");
    const Result bytes = Mdsum({"-c", "--strict", "l.md5"});
    EXPECT_EQ(bytes.out, "d/\xFF: OK\n");
    EXPECT_EQ(bytes.status, 0);
}

// Updaters of one list at once: each adds its line, none is lost, and a
// run that could not add its line says so and fails.
TEST_F(MdsumTreeTest, ConcurrentUpdatesLoseNoLine)
{
    constexpr std::size_t kRuns = 8;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < kRuns; ++i) {
        const std::string name = "f" + std::to_string(i);
        dir.Write(name, name + "\n");
        lines.push_back(Md5(name + "\n") + "  " + name + "\n");
    }
    const auto run = [&](std::vector<int>& statuses, std::vector<std::string>& errs) {
        std::vector<Child> children;
        for (std::size_t i = 0; i < kRuns; ++i) {
            children.push_back(Spawn({MDSUM_PATH, "-u", "L.md5", "f" + std::to_string(i)}, dir.path(),
                                     (dir.path() / ("err" + std::to_string(i))).string()));
            ::close(children.back().in);
        }
        statuses.clear();
        errs.clear();
        for (std::size_t i = 0; i < kRuns; ++i) {
            statuses.push_back(WaitFor(children[i].pid, std::chrono::seconds(60)));
            ::close(children[i].out);
            errs.push_back(Slurp(dir.path() / ("err" + std::to_string(i))));
        }
    };
    const auto listed = [&] {
        std::set<std::string> got;
        std::istringstream in(Slurp(dir.path() / "L.md5"));
        for (std::string line; std::getline(in, line);)
            got.insert(line + "\n");
        return got;
    };
    std::vector<int> statuses;
    std::vector<std::string> errs;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        dir.Write("L.md5", "");
        run(statuses, errs);
        for (std::size_t i = 0; i < kRuns; ++i) {
            EXPECT_EQ(statuses[i], 0) << errs[i];
            EXPECT_EQ(errs[i], "");
        }
        EXPECT_EQ(listed(), std::set<std::string>(lines.begin(), lines.end()));
        const std::string bytes = Slurp(dir.path() / "L.md5");
        EXPECT_EQ(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), '\n')), kRuns);
    }
    // A list that none finds is made once; a run that finds it made by
    // another when it comes to make it fails and adds nothing.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        fs::remove(dir.path() / "L.md5");
        run(statuses, errs);
        const std::set<std::string> got = listed();
        std::size_t made = 0;
        for (std::size_t i = 0; i < kRuns; ++i) {
            if (statuses[i] == 0) {
                ++made;
                EXPECT_EQ(got.count(lines[i]), 1u) << i;
            } else {
                EXPECT_EQ(statuses[i], 1);
                EXPECT_EQ(errs[i], "mdsum: L.md5: made while it was updated\nmdsum: L.md5: not updated\n");
            }
        }
        EXPECT_GE(made, 1u);
        EXPECT_EQ(got.size(), made);
    }
}

// A writer that takes no lock changes the list while an update waits for
// a file (a FIFO): the update fails and leaves the list as that writer left it.
TEST_F(MdsumTreeTest, UpdateFailsWhenTheListChangedMeanwhile)
{
    dir.Write("L.md5", Md5("a\n") + "  a\n");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const Child child = Spawn({MDSUM_PATH, "-u", "L.md5", "fifo"}, dir.path(), (dir.path() / "err").string());
    ::close(child.in);
    // The open for writing returns once mdsum has opened the FIFO: after it read the list.
    const int fifo = ::open((dir.path() / "fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    const std::string other = Md5("a\n") + "  a\n" + Md5("b\n") + "  b\n";
    Put(dir.path() / "L.md5", other);  // in place, as an editor without a lock
    ASSERT_EQ(::write(fifo, "x\n", 2), 2);
    ::close(fifo);
    EXPECT_EQ(WaitFor(child.pid, std::chrono::seconds(60)), 1);
    ::close(child.out);
    EXPECT_EQ(Slurp(dir.path() / "err"), "mdsum: L.md5: changed while it was updated\nmdsum: L.md5: not updated\n");
    EXPECT_EQ(Slurp(dir.path() / "L.md5"), other);
}

TEST_F(MdsumTreeTest, ExcludeAndOutput)
{
    for (const char* d : {"d/sub", "d/cache", "d/keep/cache", "d/locked"})
        fs::create_directories(dir.path() / d);
    WriteFiles({{"d/a", "a"}, {"d/b.tmp", "b"}, {"d/sub/c", "c"}, {"d/sub/d.tmp", "d"}, {"d/cache/x", "x"},
                {"d/keep/cache/y", "y"}, {"d/locked/z", "z"}});
    fs::permissions(dir.path() / "d/locked", fs::perms::none);
    const auto names = [](const std::string& out) {
        std::string got;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
            got += out.substr(at + 34, out.find('\n', at) - at - 34) + " ";
        return got;
    };
    struct Case {
        Args excludes;
        std::string names;
    };
    const Case cases[] = {
        {{"--exclude=*.tmp"}, "d/a d/cache/x d/keep/cache/y d/sub/c "},
        {{"--exclude=sub/*.tmp"}, "d/a d/b.tmp d/cache/x d/keep/cache/y d/sub/c "},
        {{"--exclude=cache"}, "d/a d/b.tmp d/sub/c d/sub/d.tmp "},
        {{"--exclude=/cache/"}, "d/a d/b.tmp d/keep/cache/y d/sub/c d/sub/d.tmp "},
        {{"--exclude=[ck]*", "--exclude=?.tmp"}, "d/a "},
        {{"--exclude=[!s]*"}, ""},
    };
    for (const Case& c : cases) {
        for (const char* jobs : {"1", "8"}) {  // with jobs, directories are listed ahead on helper threads
            SCOPED_TRACE(testing::PrintToString(c.excludes) + " at -j " + jobs);
            // An excluded directory is not entered: the locked one is never read.
            const Result r = Mdsum(Cat({"-j", jobs, "-r", "d", "--exclude=locked"}, c.excludes), "", true);
            EXPECT_EQ(names(r.out), c.names);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
    }
    // -o: the results go to the file, the diagnostics stay on stderr.
    const Result out = Mdsum({"-o", "list", "-r", "d", "--exclude=locked", "nowhere"});
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "mdsum: nowhere: No such file or directory\n");
    EXPECT_EQ(Slurp(dir.path() / "list"), Mdsum({"-r", "d", "--exclude=locked"}).out);
    const Result unwritable = Mdsum({"-o", "none/list", "d/a"});
    EXPECT_EQ(unwritable.err, "mdsum: none/list: No such file or directory\n");
    EXPECT_EQ(unwritable.status, 1);
}

// -o names a file that is also an input: named before the run (a list, an
// operand, the --files0-from list, the plug-in, standard input, by another
// name too), the run is refused before anything is written and the file
// keeps its bytes; found by the walk, it is mdsum's own output, passed
// over; named in a list being checked, it fails as a file that cannot be
// read.
TEST_F(MdsumTreeTest, OutputThatIsAnInputLosesNothing)
{
    MakeTree(dir.path());
    const std::string list = Slurp(dir.path() / "d.md5");
    fs::create_symlink("d.md5", dir.path() / "link.md5");
    fs::create_hard_link(dir.path() / "d/a", dir.path() / "hard");
    struct Refused {
        Args args;
        std::string file;  // the input that is the output, as -o names it
        std::string shown;
    };
    const std::string plugin = dir.Write("MD2.so", Slurp(MD2_PLUGIN_PATH));
    for (const Refused& c : {
             Refused{{"-c", "d.md5", "-o", "d.md5"}, "d.md5", "d.md5"},
             Refused{{"-c", "--quiet", "d.md5", "-o", "link.md5"}, "d.md5", "d.md5"},
             Refused{{"-c", "link.md5", "-o", "./d.md5"}, "d.md5", "link.md5"},
             Refused{{"-a", "md5", "d/b", "d/a", "-o", "d/a"}, "d/a", "d/a"},
             Refused{{"-a", "md5", "-r", "d/a", "-o", "d/a"}, "d/a", "d/a"},
             Refused{{"-a", "md5", "d/a", "-o", "hard"}, "d/a", "d/a"},
             Refused{{"-a", "md5", "--files0-from", "names0", "-o", "names0"}, "names0", "names0"},
             Refused{{"--plugin", "MD2.so", "d/a", "-o", "MD2.so"}, "MD2.so", "MD2.so"},
         }) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Put(dir.path() / "names0", std::string("d/a\0d/b\0", 8));
        const std::string before = Slurp(dir.path() / c.file);
        const Result r = Mdsum(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mdsum: " + c.shown + ": input file is output file\n");
        EXPECT_EQ(Slurp(dir.path() / c.file), before);
    }
    EXPECT_EQ(Slurp(dir.path() / "d.md5"), list);
    EXPECT_EQ(Slurp(plugin), Slurp(MD2_PLUGIN_PATH));
    // Standard input, redirected from the output file.
    const Result in = RunProcess({"sh", "-c", std::string(MDSUM_PATH) + " -a md5 -o d.md5 < d.md5"}, dir.path());
    EXPECT_EQ(in.err, "mdsum: standard input: input file is output file\n");
    EXPECT_EQ(in.status, 1);
    EXPECT_EQ(Slurp(dir.path() / "d.md5"), list);

    // Found by the walk, at one job and several, and by the plug-in's walk:
    // not digested, not reported.
    const std::string pluginList = Mdsum({"--plugin", MD2_PLUGIN_PATH, "-r", "d"}).out;
    for (const Args& args : {Args{"-a", "md5", "-j", "1"}, Args{"-a", "md5", "-j", "4"},
                             Args{"--plugin", MD2_PLUGIN_PATH, "-j", "2"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        Put(dir.path() / "d/sub/own.md5", "old bytes\n");
        const Result walked = Mdsum(Cat(args, {"-r", "d", "-o", "d/sub/own.md5"}));
        EXPECT_EQ(walked.status, 0);
        EXPECT_EQ(walked.err, "");
        EXPECT_EQ(Slurp(dir.path() / "d/sub/own.md5"), args[0] == "--plugin" ? pluginList : list);
    }
    // Named in the list that is checked: it cannot be read as an input.
    Put(dir.path() / "own.list", list + "d41d8cd98f00b204e9800998ecf8427e  out\n");
    const Result checked = Mdsum({"-a", "md5", "-c", "own.list", "-o", "out"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_EQ(checked.err,
              "mdsum: out: input file is output file\nmdsum: WARNING: 1 listed file could not be read\n");
    EXPECT_EQ(Slurp(dir.path() / "out"), "d/a: OK\nd/b: OK\nd/sub/c: OK\nout: FAILED open or read\n");
}
}  // namespace
}  // namespace mdsumtest
