// mdsum -r: the tree walk against find.
#include "MdsumSupport.h"

#include <sys/stat.h>

#include <algorithm>
#include <sstream>

namespace {

using namespace mdsumtest;

// -r walks a tree depth first, each directory's entries in byte order, and
// digests what find lists as files: regular files and links to them, behind
// links to directories only with -L. What cannot be walked is reported in
// md5sum's form and the walk goes on. Run without root's privileges so that
// the locked directory stays locked.
TEST_F(MdsumTest, RecursiveDigestsTheTreeFindLists)
{
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    namespace fs = std::filesystem;
    const fs::path tree = dir.path() / "tree";
    for (const char* sub : {"tree", "tree/a", "tree/a/deep", "tree/b", "tree/locked"})
        fs::create_directory(dir.path() / sub);
    // "a b" sorts before "a/..." as a whole path but after "a" as a name.
    WriteFiles({{"tree/a b", "1"},
                {"tree/a/x", RandomBytes(3000, 41)},
                {"tree/a/deep/new\nline", "2"},
                {"tree/a/deep/back\\slash", "3"},
                {"tree/b/Z", "4"},
                {"tree/b/z", RandomBytes(70000, 42)},
                {"tree/locked/secret", "5"}});
    fs::create_symlink("a b", tree / "link to file");
    fs::create_symlink("b", tree / "link to dir");
    fs::create_symlink("..", tree / "a" / "up");  // a loop, once links are followed
    fs::create_symlink("nowhere", tree / "dangling");
    fs::create_directory_symlink("tree", dir.path() / "tlink");
    ASSERT_EQ(::mkfifo((tree / "b" / "fifo").c_str(), 0644), 0);  // passed over: no writer would come
    fs::permissions(tree / "locked", fs::perms::none);
    struct Restore {
        fs::path locked;
        ~Restore() { fs::permissions(locked, fs::perms(0755)); }
    } restore{tree / "locked"};

    // find's files, in the walk's order: name by name, each compared as bytes.
    const auto byComponents = [](const std::string& l, const std::string& r) {
        std::size_t i = 0, j = 0;
        for (;;) {
            const std::size_t li = l.find('/', i), rj = r.find('/', j);
            const int c = l.compare(i, li - i, r, j, rj - j);
            if (c != 0 || li == std::string::npos || rj == std::string::npos)
                return c != 0 ? c < 0 : li == std::string::npos && rj != std::string::npos;
            i = li + 1;
            j = rj + 1;
        }
    };
    const Args roots = {"tree", "tlink/"};
    for (const bool follow : {false, true}) {
        Args findArgs = {"find", follow ? "-L" : "-H"};
        findArgs.insert(findArgs.end(), roots.begin(), roots.end());
        findArgs = Cat(findArgs, follow ? Args{"-type", "f", "-print0"}
                                        : Args{"(", "-type", "f", "-o", "-xtype", "f", ")", "-print0"});
        const Result found = RunProcess(findArgs, dir.path(), "", true);
        Args files;
        std::string expectedErr;
        for (const std::string& root : roots) {
            Args under;
            std::istringstream names(found.out);
            for (std::string name; std::getline(names, name, '\0');)
                if (name.rfind(root.back() == '/' ? root : root + "/", 0) == 0)
                    under.push_back(name);
            std::sort(under.begin(), under.end(), byComponents);
            files.insert(files.end(), under.begin(), under.end());
            const std::string prefix = root.back() == '/' ? root : root + "/";
            if (follow)
                expectedErr += "mdsum: " + prefix + "a/up: file system loop detected (the same directory as '" +
                               root + "')\n";
            expectedErr += "mdsum: " + prefix + "dangling: No such file or directory\n";
            expectedErr += "mdsum: " + prefix + "locked: Permission denied\n";
        }
        ASSERT_EQ(files.size(), follow ? 18u : 14u) << found.out;
        const Result expected = Md5sum(files, "", true);
        ASSERT_EQ(expected.status, 0) << expected.err;
        std::string md2At1;
        for (const char* jobs : {"1", "3", "0"}) {
            SCOPED_TRACE(std::string(follow ? "-L " : "") + "-j " + jobs);
            Args args = {(tools / "mdsum").string(), "-r", "-j", jobs};
            if (follow)
                args.push_back("-L");
            const Result got = RunProcess(Cat(Cat(args, {"-a", "md5"}), roots), dir.path(), "", true);
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.err, expectedErr);
            EXPECT_EQ(got.status, 1);
            // The lanes' path gives the same order at every -j.
            const Result md2 = RunProcess(Cat(Cat(args, {"--recursive"}), roots), dir.path(), "", true);
            EXPECT_EQ(md2.err, expectedErr);
            if (md2At1.empty())
                md2At1 = md2.out;
            EXPECT_EQ(md2.out, md2At1);
            EXPECT_EQ(std::count(md2.out.begin(), md2.out.end(), '\n'), std::count(got.out.begin(), got.out.end(), '\n'));
        }
    }
}

// A tree of a few thousand files over many directories, of every size
// class (empty, one read, several reads), gives at every -j the lines of
// md5sum over the walk's order, byte for byte; so it does when the
// descriptor limit leaves room for only a few directories and files at once.
TEST_F(MdsumTest, AWideTreeGivesTheSameLinesAtEveryJobsAndLimit)
{
    namespace fs = std::filesystem;
    Args names;  // in the walk's order: the names' bytes, directory by directory
    fs::create_directory(dir.path() / "wide");
    for (int d = 0; d < 60; ++d) {
        const std::string sub = "wide/d" + std::to_string(100 + d);
        fs::create_directory(dir.path() / sub);
        for (int e = 0; e < 3; ++e) {
            const std::string deeper = sub + "/e" + std::to_string(e);
            fs::create_directory(dir.path() / deeper);
            for (int f = 0; f < 12; ++f) {
                const int i = (d * 3 + e) * 12 + f;
                const std::size_t size = i % 97 == 0 ? 200000 : static_cast<std::size_t>(i % 5 == 0 ? 0 : i % 4096);
                names.push_back(deeper + "/f" + std::to_string(10 + f));
                dir.Write(names.back(), RandomBytes(size, static_cast<std::uint32_t>(i)));
            }
        }
        names.push_back(sub + "/z");
        dir.Write(names.back(), std::to_string(d));
    }
    ASSERT_EQ(names.size(), 60u * 37u);
    const Result expected = Md5sum(names);
    ASSERT_EQ(expected.status, 0) << expected.err;
    for (const char* algorithm : {"md5", "md2"}) {
        std::string first;
        for (const char* jobs : {"1", "3", "0"})
            for (const int limit : {0, 24}) {
                SCOPED_TRACE(std::string(algorithm) + " -j " + jobs + ", limit " + std::to_string(limit));
                const Result got = limit == 0 ? Mdsum({"-a", algorithm, "-r", "-j", jobs, "wide"})
                                              : Mdsum({"-a", algorithm, "-r", "-j", jobs, "wide"}, "", false,
                                                      LimitOpenFiles, limit);
                EXPECT_EQ(got.err, "");
                EXPECT_EQ(got.status, 0);
                if (std::string_view(algorithm) == "md5") {
                    EXPECT_EQ(got.out, expected.out);
                }
                if (first.empty())
                    first = got.out;
                EXPECT_EQ(got.out, first);
            }
    }
}

// More names than one batch of the runner holds (16,384): the second batch's
// directories are opened by the walk while the first batch is read, its
// workers must find them, and the names and directories of the first batch
// go back to the walk's thread while it walks on; a failure in each batch
// is reported in its place.
TEST_F(MdsumTest, AWalkOfSeveralBatchesGivesTheSameLinesAsOne)
{
    namespace fs = std::filesystem;
    Args names;
    fs::create_directory(dir.path() / "big");
    for (int d = 0; d < 17; ++d) {
        const std::string sub = "big/d" + std::to_string(10 + d);
        fs::create_directory(dir.path() / sub);
        for (int f = 0; f < 1000; ++f) {
            names.push_back(sub + "/f" + std::to_string(1000 + f));
            dir.Write(names.back(), std::to_string(d * 1000 + f));
        }
    }
    fs::create_symlink("nowhere", dir.path() / "big/d10/dangling");
    fs::create_symlink("nowhere", dir.path() / "big/d26/zdangling");
    const Result expected = Md5sum(names);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const Result one = Mdsum({"-a", "md5", "-r", "-j", "1", "big"});
    EXPECT_EQ(one.out, expected.out);
    EXPECT_EQ(one.err, "mdsum: big/d10/dangling: No such file or directory\n"
                       "mdsum: big/d26/zdangling: No such file or directory\n");
    EXPECT_EQ(one.status, 1);
    for (const char* jobs : {"3", "0"}) {
        SCOPED_TRACE(jobs);
        const Result got = Mdsum({"-a", "md5", "-r", "-j", jobs, "big"});
        EXPECT_EQ(got.out, one.out);
        EXPECT_EQ(got.err, one.err);
        EXPECT_EQ(got.status, one.status);
    }
}

}  // namespace
