// mdsum printing digests: each algorithm against md5sum and Nettle, the plug-in,
// failures in md5sum's words, many files through the lanes, several algorithms
// from one read, files that change while read, and the installed layout.
#include "MdsumSupport.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "service/Algorithms.h"
#include "service/HashBatch.h"

namespace {

using namespace mdsumtest;

// Names that md5sum escapes, the empty file, and sizes either side of the
// 1 MiB ranges that large files are read in.
TEST_F(MdsumTest, Md5OutputIsByteForByteThatOfMd5sum)
{
    const Args names = WriteFiles({{"plain", "abc"},
                                   {"with space", RandomBytes(100, 1)},
                                   {"back\\slash", "x"},
                                   {"new\nline", RandomBytes(64, 2)},
                                   {"cr\rname", "y"},
                                   {"both\\and\nboth", "z"},
                                   {"empty", ""},
                                   {"one MiB", RandomBytes(1 << 20, 3)},
                                   {"one MiB and 1", RandomBytes((1 << 20) + 1, 4)},
                                   {"two MiB and 37", RandomBytes((2 << 20) + 37, 5)}});
    for (const Args& form : {Args{}, Args{"--tag"}, Args{"-z"}, Args{"--tag", "-z"}, Args{"-b"}}) {
        SCOPED_TRACE(testing::PrintToString(form));
        const Result expected = Md5sum(Cat(form, names));
        const Result got = Mdsum(Cat(Cat({"-a", "md5"}, form), names));
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

TEST_F(MdsumTest, Md2AndMd4MatchTheOracle)
{
    const std::string ranged = RandomBytes((1 << 20) + 37, 6);
    const Args names = WriteFiles({{"abc", "abc"}, {"empty", ""}, {"block", std::string(16, 'q')}, {"ranged", ranged}});
    const std::string contents[] = {"abc", "", std::string(16, 'q'), ranged};
    struct Case {
        Args algorithm;
        std::int32_t id;
    };
    for (const Case& c : {Case{{}, CryptoAPI::HASH_MD2}, Case{{"-a", "md4"}, CryptoAPI::HASH_MD4},
                          Case{{"--algorithm=MD2"}, CryptoAPI::HASH_MD2}}) {
        SCOPED_TRACE(testing::PrintToString(c.algorithm));
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i)
            expected += OracleDigest(c.id, contents[i]) + "  " + names[i] + "\n";
        const Result got = Mdsum(Cat(c.algorithm, names));
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.status, 0) << got.err;

        const Result tagged = Mdsum(Cat(c.algorithm, {"--tag", "abc"}));
        EXPECT_EQ(tagged.out,
                  std::string(testsupport::AlgorithmName(c.id)) + " (abc) = " + OracleDigest(c.id, "abc") + "\n");
    }
}

TEST_F(MdsumTest, PluginGivesTheServiceDigestsAndSaysWhyItFails)
{
    const Args names = WriteFiles({{"abc", "abc"}, {"random", RandomBytes(5000, 7)}, {"back\\slash", "b"}});
    for (const Args& form : {Args{}, Args{"--tag"}, Args{"-j", "3"}}) {
        SCOPED_TRACE(testing::PrintToString(form));
        const Result service = Mdsum(Cat(form, names));
        const Result plugin = Mdsum(Cat(Cat({"--plugin", MD2_PLUGIN_PATH}, form), names));
        ASSERT_EQ(service.status, 0);
        EXPECT_EQ(plugin.out, service.out);
        EXPECT_EQ(plugin.status, 0) << plugin.err;
    }
    // A plug-in's state is the process's: a descriptor it opened on one of
    // mdsum's worker threads is open on the others too.
    Args lazy;
    for (int i = 0; i < 48; ++i) {
        lazy.push_back("lazy" + std::to_string(i));
        dir.Write(lazy.back(), "x");
    }
    const Result lazyRun = Mdsum(Cat({"--plugin", LAZY_FD_PLUGIN_PATH, "-j", "4"}, lazy));
    EXPECT_EQ(lazyRun.err, "");
    EXPECT_EQ(lazyRun.status, 0);
    // A bare name is the plug-in installed beside mdsum; -a may name its algorithm.
    EXPECT_EQ(Mdsum({"--plugin", "MD2.so", "-a", "md2", "abc"}).out,
              OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");

    dir.Write("empty", "");
    const Result empty = Mdsum({"--plugin", MD2_PLUGIN_PATH, "abc", "empty", "-"});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(empty.err, "mdsum: empty: empty file: the plug-in gives no digest for it\n"
                         "mdsum: -: a plug-in digests named files only, not standard input\n");
    // Standard input closed: the plug-in never reads it, so closing it is no failure of its own.
    const Result closedIn = Mdsum({"--plugin", MD2_PLUGIN_PATH, "abc", "-"}, "", false, CloseDescriptor, STDIN_FILENO);
    EXPECT_EQ(closedIn.err, "mdsum: -: a plug-in digests named files only, not standard input\n");
    EXPECT_EQ(closedIn.status, 1);
    // A kernel file measures 0 but is not empty; the reason must not say it is.
    if (std::ifstream("/proc/version").get() != EOF) {
        const Result proc = Mdsum({"--plugin", MD2_PLUGIN_PATH, "/proc/version"});
        EXPECT_EQ(proc.status, 1);
        EXPECT_EQ(proc.err, "mdsum: /proc/version: the system gives its size as 0: the plug-in gives no digest for it\n");
    }

    const Result conflict = Mdsum({"--plugin", MD2_PLUGIN_PATH, "-a", "md5", "abc"});
    EXPECT_EQ(conflict.status, 2);
    EXPECT_EQ(conflict.err, "mdsum: --algorithm MD5 conflicts with the plug-in's algorithm MD2\n");
    // Only -a conflicts: the algorithm of the name invoked (md4sum) gives way.
    const std::filesystem::path md4sum = std::filesystem::path(MDSUM_PATH).parent_path() / "md4sum";
    const Result byName = RunProcess({md4sum.string(), "--plugin", MD2_PLUGIN_PATH, "abc"}, dir.path());
    EXPECT_EQ(byName.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(byName.status, 0) << byName.err;

    // A file the plug-in's list names that is missing is as missing as
    // through the service, also to --ignore-missing.
    dir.Write("some.list", OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n" + std::string(32, '0') +
                               "  nowhere\n" + std::string(32, '0') + "  abc/x\n");
    for (const Args& check : {Args{"-c", "some.list"}, Args{"-c", "--ignore-missing", "some.list"}}) {
        SCOPED_TRACE(testing::PrintToString(check));
        const Result service = Mdsum(check);
        const Result plugin = Mdsum(Cat({"--plugin", MD2_PLUGIN_PATH}, check));
        EXPECT_EQ(plugin.out, service.out);
        EXPECT_EQ(plugin.err, service.err);
        EXPECT_EQ(plugin.status, service.status);
    }
}

TEST_F(MdsumTest, UnusablePluginsAreErrors)
{
    dir.Write("a", "abc");
    const std::string notPlugin = dir.Write("not-a-plugin.so", "this is no shared object");
    const Result bad = Mdsum({"--plugin", notPlugin, "a"});
    EXPECT_EQ(bad.status, 2);
    // The loader's reason, naming the file as given.
    EXPECT_EQ(bad.err.rfind("mdsum: cannot load plug-in: " + notPlugin + ": ", 0), 0u) << bad.err;
    EXPECT_EQ(bad.out, "");

    // The C library's maths, which this process has loaded too: by its path.
    Dl_info libm{};
    ASSERT_NE(::dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&::cos)), &libm), 0);
    ASSERT_NE(std::string(libm.dli_fname).find("libm"), std::string::npos) << libm.dli_fname;
    const Result noSymbols = Mdsum({"--plugin", libm.dli_fname, "a"});
    EXPECT_EQ(noSymbols.status, 2);
    EXPECT_NE(noSymbols.err.find("not a digest plug-in (Init or GetHash missing)"), std::string::npos) << noSymbols.err;

    const Result zeroLength = Mdsum({"--plugin", ZERO_LENGTH_PLUGIN_PATH, "a"});
    EXPECT_EQ(zeroLength.status, 2);
    EXPECT_EQ(zeroLength.err,
              std::string("mdsum: ") + ZERO_LENGTH_PLUGIN_PATH + ": plug-in ZERO reports an invalid digest length 0\n");
    EXPECT_EQ(zeroLength.out, "");

    const Result emptyName = Mdsum({"--plugin", EMPTY_NAME_PLUGIN_PATH, "--tag", "a"});
    EXPECT_EQ(emptyName.status, 2);
    EXPECT_EQ(emptyName.err, std::string("mdsum: ") + EMPTY_NAME_PLUGIN_PATH + ": plug-in names no algorithm\n");
    EXPECT_EQ(emptyName.out, "");

    // Init fills the whole of its buffer, no NUL: the name is what fits.
    const Result longName = Mdsum({"--plugin", LONG_NAME_PLUGIN_PATH, "--tag", "a"});
    EXPECT_EQ(longName.out, std::string(63, 'N') + " (a) = " + std::string(32, '0') + "\n");
    EXPECT_EQ(longName.status, 0) << longName.err;

    // GetHash's text is a digest only as Init's 32 hex digits: otherwise the
    // file fails, in print and check modes, and the run goes on. Uppercase
    // digits are taken, printed lowercase.
    dir.Write("b", "b");
    const std::string upper = "0123456789abcdef0123456789abcdef";
    dir.Write("digests.list", upper + "  a\n" + upper + "  b\n");
    struct Digest {
        const char* plugin;
        bool valid;
    };
    for (const Digest& d : {Digest{NON_HEX_PLUGIN_PATH, false}, Digest{SHORT_DIGEST_PLUGIN_PATH, false},
                            Digest{UPPER_HEX_PLUGIN_PATH, true}}) {
        SCOPED_TRACE(d.plugin);
        const Result print = Mdsum({"--plugin", d.plugin, "a", "b"});
        const Result check = Mdsum({"--plugin", d.plugin, "-c", "digests.list"});
        if (d.valid) {
            EXPECT_EQ(print.out, upper + "  a\n" + upper + "  b\n");
            EXPECT_EQ(print.status, 0) << print.err;
            EXPECT_EQ(check.out, "a: OK\nb: OK\n");
            EXPECT_EQ(check.status, 0) << check.err;
            continue;
        }
        EXPECT_EQ(print.out, "");
        EXPECT_EQ(print.err, "mdsum: a: the plug-in gave an invalid digest\n"
                             "mdsum: b: the plug-in gave an invalid digest\n");
        EXPECT_EQ(print.status, 1);
        EXPECT_EQ(check.out, "a: FAILED open or read\nb: FAILED open or read\n");
        EXPECT_EQ(check.err.rfind("mdsum: a: the plug-in gave an invalid digest\n", 0), 0u) << check.err;
        EXPECT_EQ(check.status, 1);
    }
    // The widest digest a plug-in may announce, 1024 digits, is printed and
    // checked whole, on the calling thread and on workers.
    std::string wide;
    for (int i = 0; i < 64; ++i)
        wide += "0123456789abcdef";
    dir.Write("wide.list", wide + "  a\n" + wide + "  b\n");
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        const Result print = Mdsum({"--plugin", WIDE_DIGEST_PLUGIN_PATH, "-j", jobs, "a", "b"});
        EXPECT_EQ(print.out, wide + "  a\n" + wide + "  b\n");
        EXPECT_EQ(print.status, 0) << print.err;
        const Result check = Mdsum({"--plugin", WIDE_DIGEST_PLUGIN_PATH, "-j", jobs, "-c", "wide.list"});
        EXPECT_EQ(check.out, "a: OK\nb: OK\n");
        EXPECT_EQ(check.status, 0) << check.err;
    }

    // A plug-in file cut short: its headers promise more than it holds, so
    // it is refused before the loader maps what is not there; also when
    // its section headers are not there to tell (e_shnum 0), and the
    // segments alone run past the end.
    const std::string plugin = Slurp(MD2_PLUGIN_PATH);
    ASSERT_GT(plugin.size(), 8192u);
    ASSERT_EQ(plugin.substr(0, 5), "\x7f" "ELF\x02");  // 64-bit: e_shnum at offset 60
    std::string noSections = plugin;
    noSections[60] = noSections[61] = '\0';
    struct Cut {
        const std::string& file;
        std::size_t keep;
    };
    for (const Cut& c : {Cut{plugin, 4096}, Cut{plugin, plugin.size() - 1}, Cut{plugin, 64}, Cut{plugin, 10},
                         Cut{noSections, 4096}}) {
        SCOPED_TRACE(std::to_string(c.keep) + (&c.file == &noSections ? " without section headers" : ""));
        const std::string cut = dir.Write("cut.so", c.file.substr(0, c.keep));
        const Result got = Mdsum({"--plugin", cut, "a"});
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err.rfind("mdsum: cannot load plug-in: ", 0), 0u) << got.err;
        EXPECT_EQ(got.out, "");
    }

    // Every file handed to the loader is checked first: a bare name is
    // never left to the system loader's search (here LD_LIBRARY_PATH, where
    // a cut copy waits), and what is not a regular file after links (a
    // FIFO, whose open would wait for a writer, a directory) is refused.
    std::filesystem::create_directory(dir.path() / "lib");
    dir.Write("lib/libcut.so", plugin.substr(0, 4096));
    ASSERT_EQ(::mkfifo((dir.path() / "fifo.so").c_str(), 0600), 0);
    std::filesystem::create_symlink("fifo.so", dir.path() / "link.so");
    struct Refused {
        Args args;
        std::string reason;
    };
    for (const Refused& c :
         {Refused{{"env", "LD_LIBRARY_PATH=lib", MDSUM_PATH, "--plugin", "libcut.so"},
                  "libcut.so: not found beside mdsum or in its plug-in directory (give the plug-in's path)"},
          Refused{{MDSUM_PATH, "--plugin", "./fifo.so"}, "./fifo.so: not a regular file"},
          Refused{{MDSUM_PATH, "--plugin", "./link.so"}, "./link.so: not a regular file"},
          Refused{{MDSUM_PATH, "--plugin", "./lib"}, "./lib: not a regular file"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result got = RunProcess(Cat(Cat({"timeout", "20"}, c.args), {"a"}), dir.path());
        EXPECT_EQ(got.status, 2);
        EXPECT_EQ(got.err, "mdsum: cannot load plug-in: " + c.reason + "\n");
        EXPECT_EQ(got.out, "");
    }
}

// cmake --install lays out bin/, the plug-in's own directory under
// lib/<multiarch>/ and share/man/man1/; the installed mdsum, with no plug-in
// beside it, finds the installed one by its bare name, also once the tree is
// moved elsewhere.
TEST_F(MdsumTest, InstallLayoutWorks)
{
    const std::filesystem::path prefix = dir.path() / "prefix";
    const Result install =
        RunProcess({CMAKE_COMMAND, "--install", PROJECT_BINARY_DIR, "--prefix", prefix.string()}, dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;
    const std::filesystem::path mdsum = std::filesystem::path(INSTALL_BINDIR) / "mdsum";
    const std::filesystem::path plugin = std::filesystem::path(INSTALL_PLUGINDIR) / "MD2.so";
    const std::filesystem::path man = std::filesystem::path(INSTALL_MANDIR) / "man1/mdsum.1.gz";
    for (const std::filesystem::path& file : {mdsum, plugin, man})
        EXPECT_TRUE(std::filesystem::is_regular_file(prefix / file)) << file;
    EXPECT_FALSE(std::filesystem::exists(prefix / INSTALL_BINDIR / "MD2.so"));

    dir.Write("abc", "abc");
    const std::filesystem::path moved = dir.path() / "moved tree";
    std::filesystem::rename(prefix, moved);
    const Result installed = RunProcess({(moved / mdsum).string(), "--plugin", "MD2.so", "abc"}, dir.path());
    EXPECT_EQ(installed.out, OracleDigest(CryptoAPI::HASH_MD2, "abc") + "  abc\n");
    EXPECT_EQ(installed.status, 0) << installed.err;

    const Result page = RunProcess(
        {"sh", "-c", "gzip -dc \"$1\" | groff -man -Tascii -P-cbou -ww", "sh", (moved / man).string()}, dir.path());
    if (page.status == 127)
        GTEST_SKIP() << "no groff to render the manual page with";
    EXPECT_EQ(page.status, 0);
    EXPECT_NE(page.out.find("--jobs"), std::string::npos);
    EXPECT_EQ(page.err, "");
}

TEST_F(MdsumTest, ParallelJobsKeepTheOrderOfTheArguments)
{
    Args names;
    std::string list;
    for (std::uint32_t i = 0; i < 120; ++i) {
        const std::string name = "f" + std::to_string(i);
        if (i % 17 == 5) {
            names.push_back("missing " + std::to_string(i));  // errors keep their place too
            continue;
        }
        // Mostly small files, a few read in several ranges.
        const std::size_t size = i % 40 == 3 ? (3u << 20) + i : (i * 7919u) % 50000;
        dir.Write(name, RandomBytes(size, i));
        names.push_back(name);
    }
    std::filesystem::create_directory(dir.path() / "a dir");
    names.push_back("a dir");

    const Result serial = Mdsum(Cat({"-a", "md5", "-j", "1"}, names));
    const Result expected = Md5sum(names);
    EXPECT_EQ(serial.out, expected.out);
    EXPECT_EQ(serial.err, AsMdsum(expected.err));
    EXPECT_EQ(serial.status, 1);
    for (const char* jobs : {"8", "0"}) {
        SCOPED_TRACE(jobs);
        const Result parallel = Mdsum(Cat({"-a", "md5", "-j", jobs}, names));
        EXPECT_EQ(parallel.out, serial.out);
        EXPECT_EQ(parallel.err, serial.err);
        EXPECT_EQ(parallel.status, 1);
    }

    dir.Write("all.list", expected.out);
    dir.Write("f10", "changed");
    const Result checkExpected = Md5sum({"-c", "all.list"});
    const Result check = Mdsum({"-a", "md5", "-c", "-j", "8", "all.list"});
    EXPECT_EQ(check.out, checkExpected.out);
    EXPECT_EQ(check.err, AsMdsum(checkExpected.err));
    EXPECT_EQ(check.status, 1);
}

// Every failure names its file in md5sum's words, and the rest are digested.
// Run without root's privileges so that a file's permissions apply.
TEST_F(MdsumTest, FailuresNameTheFileAndTheRestGoOn)
{
    // The build tree may be out of an unprivileged user's reach: run copies.
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    std::filesystem::copy_file(MD2_PLUGIN_PATH, tools / "MD2.so");
    auto unprivileged = [&](const Args& args, void (*inChild)(int) = nullptr) {
        return RunProcess(Cat({(tools / "mdsum").string()}, args), dir.path(), "", true, inChild);
    };

    WriteFiles({{"ok", "abc"}, {"locked", "secret"}, {"ok too", "def"}});
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
    std::filesystem::create_directory(dir.path() / "sub dir");
    // Missing names that md5sum quotes in each of its ways, in the C locale.
    const Args names = {"ok",        "no such file",   "locked",        "sub dir",     "it's gone", "it's $HOME",
                        "new\nline", "tab\tand \x01", "caf\xc3\xa9", "'\n", "a\n'b", "ok too"};

    const Result expected = Md5sum(names, "", true);
    ASSERT_NE(expected.err.find("Permission denied"), std::string::npos) << expected.err;
    ASSERT_NE(expected.err.find("Is a directory"), std::string::npos) << expected.err;
    for (const Args& path : {Args{"-a", "md5"}, Args{"-a", "md5", "-j", "4"}}) {
        SCOPED_TRACE(testing::PrintToString(path));
        const Result got = unprivileged(Cat(path, names));
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }
    // In one stream (2>&1), each message comes after the lines before it,
    // as md5sum's do, in digest and in check mode.
    dir.Write("ok.list", expected.out + "00000000000000000000000000000000  no such file\n" +
                             "00000000000000000000000000000000  ok\n" + expected.out);
    for (const Args& args : {names, Args{"-c", "ok.list"}}) {
        const Result oneStream = Md5sum(args, "", true, ErrOntoOut);
        for (const Args& path : {Args{"-a", "md5"}, Args{"-a", "md5", "-j", "4"}}) {
            SCOPED_TRACE(testing::PrintToString(path) + " 2>&1 " + args[0]);
            const Result got = unprivileged(Cat(path, args), ErrOntoOut);
            EXPECT_EQ(got.out, AsMdsum(oneStream.out));
            EXPECT_EQ(got.status, 1);
        }
    }
    // The plug-in only says that it failed; mdsum finds out why.
    const Result plugin = unprivileged(Cat({"--plugin", (tools / "MD2.so").string()}, names));
    EXPECT_EQ(plugin.err, AsMdsum(expected.err));
    EXPECT_EQ(plugin.status, 1);
}

// Many files are read several at once, through the lanes of the machine's
// best kernel; whatever they are read with, the output is exactly that of
// mdsum run on each file alone, failures and standard input in their places,
// in digest and in check mode, serial and with jobs, for every algorithm.
// Over twice as many files as the batch has lanes for the algorithm on this
// machine (mdsum's lanes are those or fewer, when descriptors are short), of
// varied sizes, so that lanes finish at different times and take the next
// file while others are still busy, each lane more than once.
class MdsumManyFiles : public MdsumTest, public testing::WithParamInterface<std::int32_t> {};

TEST_P(MdsumManyFiles, IsEachFileOnItsOwn)
{
    const std::int32_t id = GetParam();
    std::string algorithm = testsupport::AlgorithmName(id);
    for (char& c : algorithm)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    const std::string input = RandomBytes(70000, 30);
    auto run = [&](const Args& args) {
        return RunProcess(Cat({(tools / "mdsum").string(), "-a", algorithm}, args), dir.path(), input, true);
    };

    struct File {
        std::string name;
        std::int64_t size;  // -1: not a file that can be read
    };
    const std::size_t kRead = 128u << 10;  // the size of one read
    const File files[] = {{"s0", 0},         {"s1", 1},          {"s4097", 4097},      {"missing", -1},
                          {"s15", 15},       {"s16", 16},        {"s17", 17},          {"a dir", -1},
                          {"s4095", 4095},   {"s4096", 4096},    {"-", -1},            {"read-1", kRead - 1},
                          {"read", kRead},   {"read+1", kRead + 1}, {"locked", -1},    {"big", 2 * kRead + 3},
                          {"s31", 31},       {"s33", 33},        {"s1000", 1000},      {"s4", 4}};
    std::vector<File> all(std::begin(files), std::end(files));
    const std::int64_t lanes = CryptoAPI::THashBatch(static_cast<CryptoAPI::TAlgorithm>(id)).Lanes();
    const std::int64_t spread = std::max<std::int64_t>(60, 2 * lanes + 8 - static_cast<std::int64_t>(std::size(files)));
    for (std::int64_t i = 0; i < spread; ++i)  // block sizes 16 and 64 and around them
        all.push_back({"n" + std::to_string(i), (i * 37) % 300});
    Args names;
    std::string oracle;
    for (const File& f : all) {
        names.push_back(f.name);
        if (f.size < 0)
            continue;
        const std::string bytes = RandomBytes(static_cast<std::size_t>(f.size), static_cast<std::uint32_t>(f.size));
        dir.Write(f.name, bytes);
        oracle += OracleDigest(id, bytes) + "  " + f.name + "\n";
    }
    std::filesystem::create_directory(dir.path() / "a dir");
    dir.Write("locked", "secret");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);

    Result alone;
    std::string list;
    for (const std::string& name : names) {
        const Result one = run({name});
        alone.out += one.out;
        alone.err += one.err;
        alone.status = std::max(alone.status, one.status);
        list += one.status == 0 ? one.out : std::string(32, '0') + "  " + name + "\n";
    }
    ASSERT_EQ(alone.status, 1);
    ASSERT_NE(alone.err.find("locked: Permission denied"), std::string::npos) << "runs as root: " << alone.err;
    std::string outOfFiles;  // the lines of files, without standard input's
    {
        std::istringstream lines(alone.out);
        for (std::string line; std::getline(lines, line);)
            if (!line.ends_with("  -"))
                outOfFiles += line + "\n";
    }
    EXPECT_EQ(outOfFiles, oracle);

    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Result together = run(Cat({"-j", jobs}, names));
        EXPECT_EQ(together.out, alone.out);
        EXPECT_EQ(together.err, alone.err);
        EXPECT_EQ(together.status, 1);
    }

    // One file changed since the list was written: its check fails, the rest still match.
    dir.Write("mixed.list", list);
    dir.Write("s17", RandomBytes(17, 99));
    Result checkAlone;
    std::istringstream listLines(list);
    for (std::string line; std::getline(listLines, line);) {
        dir.Write("one.list", line + "\n");
        const Result one = run({"-c", "one.list"});
        checkAlone.out += one.out;
        // Per file, what it says of that file; the counts come once, at the end.
        std::istringstream errLines(one.err);
        for (std::string e; std::getline(errLines, e);)
            if (e.find("WARNING: ") == std::string::npos)
                checkAlone.err += e + "\n";
    }
    checkAlone.err += "mdsum: WARNING: 3 listed files could not be read\n"
                      "mdsum: WARNING: 1 computed checksum did NOT match\n";

    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(jobs);
        const Result check = run({"-c", "-j", jobs, "mixed.list"});
        EXPECT_EQ(check.out, checkAlone.out);
        EXPECT_EQ(check.err, checkAlone.err);
        EXPECT_EQ(check.status, 1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAlgorithm, MdsumManyFiles,
                         testing::Values(CryptoAPI::HASH_MD2, CryptoAPI::HASH_MD4, CryptoAPI::HASH_MD5),
                         [](const testing::TestParamInfo<std::int32_t>& param) {
                             return std::string(testsupport::AlgorithmName(param.param));
                         });

// Something appends to a file all the time that mdsum reads it: the digest
// covers only the length found first, so it is an error, on every path:
// one file after another, through the lanes (beside four others), and with
// several algorithms, file by file and through the lanes.
TEST_F(MdsumTest, AFileThatChangesSizeWhileReadIsAnError)
{
    struct Case {
        Args options;
        std::size_t size;
        int steady;  // files read beside it
    };
    for (const Case& c : {Case{{"-a", "md5"}, (3u << 20) + 5, 1}, Case{{}, 300000, 1},
                          Case{{"--plugin", MD2_PLUGIN_PATH}, 300000, 1}, Case{{"-a", "md5"}, (3u << 20) + 5, 4},
                          Case{{}, 300000, 4}, Case{{"-a", "md2,md5"}, 300000, 1}, Case{{"-a", "md2,md5"}, 300000, 4}}) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " beside " + std::to_string(c.steady));
        const std::string growing = dir.Write("growing", RandomBytes(c.size, 10));
        Args names = {"growing"};
        for (int i = 0; i < c.steady; ++i)
            names.push_back(dir.Write("steady" + std::to_string(i), "abc" + std::to_string(i)));
        std::atomic<bool> stop{false};
        std::thread appender([&] {
            const int fd = ::open(growing.c_str(), O_WRONLY | O_APPEND);
            while (!stop) {
                if (::write(fd, "+", 1) != 1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
        });
        const Result got = Mdsum(Cat(c.options, names));
        stop = true;
        appender.join();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err.rfind("mdsum: growing: file changed size while it was read (", 0), 0u)
            << got.err;
        for (int i = 0; i < c.steady; ++i)
            EXPECT_NE(got.out.find("steady" + std::to_string(i)), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find("growing"), std::string::npos);
    }
}

// Something rewrites a file in place, its size kept, all the time that
// mdsum reads it: the digest would mix old bytes and new, so it is an
// error, on every path, as a change of size is (the table of
// AFileThatChangesSizeWhileReadIsAnError). Each file takes several reads.
TEST_F(MdsumTest, AFileRewrittenInPlaceWhileReadIsAnError)
{
    struct Case {
        Args options;
        std::size_t size;
        int steady;  // files read beside it
    };
    for (const Case& c : {Case{{"-a", "md5"}, (16u << 20) + 5, 1}, Case{{}, 1u << 20, 1},
                          Case{{"--plugin", MD2_PLUGIN_PATH}, 1u << 20, 1}, Case{{"-a", "md5"}, (16u << 20) + 5, 4},
                          Case{{}, 1u << 20, 4}, Case{{"-a", "md2,md5"}, 1u << 20, 1},
                          Case{{"-a", "md2,md5"}, 1u << 20, 4}}) {
        SCOPED_TRACE(testing::PrintToString(c.options) + " beside " + std::to_string(c.steady));
        const std::string rewritten = dir.Write("rewritten", RandomBytes(c.size, 15));
        Args names = {"rewritten"};
        for (int i = 0; i < c.steady; ++i)
            names.push_back(dir.Write("steady" + std::to_string(i), "abc" + std::to_string(i)));
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            const int fd = ::open(rewritten.c_str(), O_WRONLY);
            for (unsigned n = 0; !stop; ++n) {
                // Other bytes each time, at the front and at the back.
                const char bytes[2] = {static_cast<char>(n), static_cast<char>(n >> 8)};
                if (::pwrite(fd, bytes, 2, static_cast<off_t>(n % 2 == 0 ? 1000 : c.size - 1000)) != 2)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ::close(fd);
        });
        const Result got = Mdsum(Cat(c.options, names));
        stop = true;
        writer.join();
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.err, "mdsum: rewritten: file changed while it was read\n");
        for (int i = 0; i < c.steady; ++i)
            EXPECT_NE(got.out.find("steady" + std::to_string(i)), std::string::npos) << got.out;
        EXPECT_EQ(got.out.find("rewritten"), std::string::npos);
    }
}

// Files whose size is no guide to their bytes give the digest of what they
// yield; a directory named on the command line or in a list is an error.
TEST_F(MdsumTest, SpecialFilesGiveTheDigestOfWhatTheyYield)
{
    dir.Write("empty", "");
    std::filesystem::create_directory(dir.path() / "sub");
    Args names = {"empty", "sub"};
    // procfs: size 0 with content; sysfs: a page's size with less content.
    for (const char* special : {"/proc/version", "/sys/kernel/mm/transparent_hugepage/enabled"})
        if (std::filesystem::exists(special))
            names.push_back(special);
    const Result expected = Md5sum(names);
    const Result got = Mdsum(Cat({"-a", "md5"}, names));
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, AsMdsum(expected.err));
    EXPECT_EQ(got.status, 1);

    std::string list = expected.out + "d41d8cd98f00b204e9800998ecf8427e  sub\n";
    dir.Write("special.list", list);
    const Result checkExpected = Md5sum({"-c", "special.list"});
    const Result check = Mdsum({"-a", "md5", "-c", "special.list"});
    EXPECT_EQ(check.out, checkExpected.out);
    EXPECT_EQ(check.err, AsMdsum(checkExpected.err));
    EXPECT_EQ(check.status, checkExpected.status);
}

// The open file is what is digested: unlinked while read, it still has its
// digest; truncated while read, it has none.
TEST_F(MdsumTest, AFileUnlinkedWhileReadIsDigestedAndATruncatedOneIsNot)
{
    const std::string data = RandomBytes(4u << 20, 12);
    const std::string errPath = (dir.path() / "err").string();
    for (const bool unlink : {true, false}) {
        SCOPED_TRACE(unlink ? "unlinked" : "truncated");
        const std::string path = dir.Write("victim", data);
        Child child = Spawn({MDSUM_PATH, "victim"}, dir.path(), errPath);
        ::close(child.in);
        // Once mdsum holds the file open, pull it away.
        bool seen = false;
        const std::string fds = "/proc/" + std::to_string(child.pid) + "/fd";
        for (int tries = 0; tries < 2000 && !seen; ++tries) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator(fds, ec))
                seen = seen || std::filesystem::read_symlink(fd.path(), ec) == path;
            if (!seen)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (seen) {
            ASSERT_EQ(unlink ? ::unlink(path.c_str()) : ::truncate(path.c_str(), 1000), 0);
        }
        std::string out;
        for (std::string part; !(part = ReadLine(child.out, std::chrono::seconds(60))).empty();)
            out += part;
        ::close(child.out);
        const int status = WaitFor(child.pid, std::chrono::seconds(60));
        if (!seen)
            GTEST_SKIP() << "mdsum was done before the file could be pulled away";
        if (unlink) {
            EXPECT_EQ(out, OracleDigest(CryptoAPI::HASH_MD2, data) + "  victim\n");
            EXPECT_EQ(status, 0) << Slurp(errPath);
        } else {
            EXPECT_EQ(out, "");
            EXPECT_EQ(Slurp(errPath).rfind("mdsum: victim: file changed size while it was read (4194304 bytes, then ",
                                           0),
                      0u)
                << Slurp(errPath);
            EXPECT_EQ(status, 1);
        }
        std::filesystem::remove(path);
    }
}

// A file that fits one read takes one: its buffer is its size and one
// byte, so the short read that reaches its size is its end. strace counts
// the reads of the file, read alone and through the lanes (beside seven
// others).
TEST_F(MdsumTest, AFileThatFitsOneReadTakesOne)
{
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    Args others;
    for (int i = 0; i < 7; ++i)
        others.push_back(dir.Write("other" + std::to_string(i), RandomBytes(100, 70 + static_cast<std::uint32_t>(i))));
    const std::string trace = (dir.path() / "trace").string();
    const std::size_t kRead = 128u << 10;  // the size of one read
    struct Case {
        std::size_t size;
        std::size_t reads;
    };
    for (const Case& c : {Case{0, 1}, Case{1, 1}, Case{4096, 1}, Case{kRead - 1, 1}, Case{kRead, 2}}) {
        const std::string path = dir.Write("f", RandomBytes(c.size, 71));
        for (const Args& names : {Args{"f"}, Cat({"f"}, others)}) {
            SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(names.size()) + " files");
            const Result got = RunProcess(Cat({"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", trace, "-P",
                                               path, "-e", "trace=read,pread64,readv,preadv", MDSUM_PATH, "-a", "md5"},
                                              names),
                                          dir.path());
            EXPECT_EQ(got.status, 0) << got.err;
            EXPECT_EQ(got.out.substr(0, 32), OracleDigest(CryptoAPI::HASH_MD5, RandomBytes(c.size, 71)));
            std::istringstream calls(Slurp(trace));
            std::size_t reads = 0;
            for (std::string call; std::getline(calls, call);)
                reads += call.starts_with("read(") || call.starts_with("pread64(") || call.starts_with("readv(") ||
                                 call.starts_with("preadv(")
                             ? 1u
                             : 0u;
            EXPECT_EQ(reads, c.reads) << Slurp(trace);
        }
    }
}

// A read that fails is reported with the system's reason, as md5sum reports
// it. strace injects the failure, and sees the read because -j 1 reads on
// the process's one thread.
TEST_F(MdsumTest, AFailedReadGivesItsReason)
{
    if (RunProcess({"strace", "-o", "/dev/null", "true"}, dir.path()).status != 0)
        GTEST_SKIP() << "strace is not installed or cannot trace here";
    const std::string path = dir.Write("f", RandomBytes(1000, 13));
    dir.Write("f.list", OracleDigest(CryptoAPI::HASH_MD5, RandomBytes(1000, 13)) + "  f\n");
    // LeakSanitizer cannot run under ptrace.
    const Args inject = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null", "-P", path,
                         "-e", "inject=read:error=EIO"};
    for (const Args& args : {Args{"f"}, Args{"-c", "f.list"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = RunProcess(Cat(Cat(inject, {"md5sum"}), args), dir.path());
        const Result got = RunProcess(Cat(Cat(inject, {MDSUM_PATH, "-a", "md5"}), args), dir.path());
        ASSERT_NE(expected.err.find("f: Input/output error"), std::string::npos) << expected.err;
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }

    // A directory is opened and read as what was named: the read's own
    // error is what md5sum reports, not a refusal before reading.
    const std::string sub = (dir.path() / "sub").string();
    std::filesystem::create_directory(sub);
    const Args injectDir = {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-o", "/dev/null", "-P", sub,
                            "-e", "inject=read:error=EIO"};
    const Result dirExpected = RunProcess(Cat(injectDir, {"md5sum", "f", "sub"}), dir.path());
    ASSERT_EQ(dirExpected.err, "md5sum: sub: Input/output error\n");
    const Result dirGot = RunProcess(Cat(injectDir, {MDSUM_PATH, "-a", "md5", "f", "sub"}), dir.path());
    EXPECT_EQ(dirGot.out, dirExpected.out);
    EXPECT_EQ(dirGot.err, AsMdsum(dirExpected.err));
    EXPECT_EQ(dirGot.status, 1);

    // MD2 reads f and g on the one thread that strace traces: only f fails.
    const std::string other = RandomBytes(5000, 14);
    dir.Write("g", other);
    const std::string g = OracleDigest(CryptoAPI::HASH_MD2, other);
    dir.Write("fg.list", std::string(32, '0') + "  f\n" + g + "  g\n");
    struct Case {
        Args args;
        std::string out;
    };
    for (const Case& c : {Case{{"f", "g"}, g + "  g\n"}, Case{{"-c", "fg.list"}, "f: FAILED open or read\ng: OK\n"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result got = RunProcess(Cat(Cat(inject, {MDSUM_PATH, "-a", "md2"}), c.args), dir.path());
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err.rfind("mdsum: f: Input/output error\n", 0), 0u) << got.err;
        EXPECT_EQ(got.status, 1);
    }
}

// When the system gives no thread at all (pthread_create fails with
// EAGAIN: the user may run no more processes), the jobs' work is done on
// the calling thread, and every file is digested as with one job.
TEST_F(MdsumTest, NoThreadAtAllLeavesTheWorkToTheCaller)
{
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    Args names;
    for (int i = 0; i < 8; ++i)
        names.push_back(dir.Write("f" + std::to_string(i), RandomBytes(static_cast<std::size_t>(i) * 700, 17)));
    dir.Write("f.list", Mdsum(Cat({"-a", "md5"}, names)).out);
    // No thread, no LeakSanitizer (whose check at exit needs one).
    const auto noThreads = [&](const Args& args) {
        return RunProcess(Cat({"env", "ASAN_OPTIONS=detect_leaks=0", (tools / "mdsum").string()}, args), dir.path(),
                          "", true, LimitProcesses, 1);
    };
    const Result probe = RunProcess({"sh", "-c", "true & wait"}, dir.path(), "", true, LimitProcesses, 1);
    ASSERT_NE(probe.status, 0) << "the limit does not hold here";
    for (const Args& args : {Cat({"-a", "md5"}, names), Cat({"-a", "md2"}, names), Args{"-a", "md5", "-c", "f.list"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result serial = Mdsum(args);
        ASSERT_EQ(serial.status, 0) << serial.err;
        const Result got = noThreads(Cat({"-j", "4"}, args));
        EXPECT_EQ(got.out, serial.out);
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.status, 0);
    }
}

// More jobs than descriptors: every file is still digested.
TEST_F(MdsumTest, JobsStayWithinTheDescriptorLimit)
{
    Args names;
    for (int i = 0; i < 80; ++i)
        names.push_back(dir.Write("f" + std::to_string(i), RandomBytes(static_cast<std::size_t>(i) * 1000, 16)));
    const Result expected = Md5sum(names, "", false, LimitOpenFiles, 32);
    ASSERT_EQ(expected.status, 0) << expected.err;
    const Result got = Mdsum(Cat({"-a", "md5", "-j", "64"}, names), "", false, LimitOpenFiles, 32);
    EXPECT_EQ(got.out, expected.out);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.status, 0);

    // With lanes, a job holds several files open: the lanes are lowered to
    // the limit, alone (-j 1) and beside other jobs, for each lane width.
    const Args some(names.begin(), names.begin() + 24);
    for (const char* algorithm : {"md2", "md5"}) {
        SCOPED_TRACE(algorithm);
        const Result unlimited = Mdsum(Cat({"-a", algorithm}, some));
        ASSERT_EQ(unlimited.status, 0) << unlimited.err;
        struct Case {
            const char* jobs;
            int limit;
        };
        for (const Case& c : {Case{"1", 14}, Case{"2", 20}, Case{"64", 20}}) {
            SCOPED_TRACE(testing::PrintToString(c.jobs) + " jobs, limit " + std::to_string(c.limit));
            const Result limited =
                Mdsum(Cat({"-a", algorithm, "-j", c.jobs}, some), "", false, LimitOpenFiles, c.limit);
            EXPECT_EQ(limited.out, unlimited.out);
            EXPECT_EQ(limited.err, "");
            EXPECT_EQ(limited.status, 0);
        }
    }
}

// -a with a list, or again: each file read once, one tagged line per
// algorithm in the order given, exactly the lines of separate runs; and
// that output, with any name, checks back with a plain -c.
TEST_F(MdsumTest, SeveralAlgorithmsInOneRead)
{
    const Args names = WriteFiles({{"abc", "abc"},
                                   {"empty", ""},
                                   {"big", RandomBytes((1 << 20) + 11, 21)},
                                   {"new\nline", "n"},
                                   {"back\\slash", "b"}});
    std::vector<std::string> order;
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
        order.insert(order.begin(), row.Name);  // the registry's order reversed, so that "given" is seen
    const std::string list = order[0] + "," + order[1];
    std::map<std::string, std::vector<std::string>> separate;  // algorithm: each file's line
    for (const std::string& algorithm : order) {
        const Result one = Mdsum(Cat({"--tag", "-a", algorithm}, names));
        ASSERT_EQ(one.status, 0) << one.err;
        std::istringstream in(one.out);
        for (std::string line; std::getline(in, line);)
            separate[algorithm].push_back(line + "\n");
    }
    ASSERT_EQ(separate[order[0]].size(), names.size());  // "new\nline" is escaped onto one line
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(jobs);
        Args args = {"-j", jobs, "-a", list};
        for (std::size_t a = 2; a < order.size(); ++a)
            args = Cat(args, {"-a", order[a]});
        const Result got = Mdsum(Cat(args, names));
        std::string expected;
        for (std::size_t file = 0; file < names.size(); ++file)
            for (const std::string& algorithm : order)
                expected += separate[algorithm][file];
        EXPECT_EQ(got.out, expected);
        EXPECT_EQ(got.status, 0) << got.err;
        dir.Write("all.list", got.out);
        const Result check = Mdsum({"-j", jobs, "-c", "all.list"});
        EXPECT_EQ(check.status, 0) << check.err;
        EXPECT_EQ(std::count(check.out.begin(), check.out.end(), '\n'),
                  static_cast<std::ptrdiff_t>(names.size() * order.size()));
        EXPECT_EQ(check.out.find("FAILED"), std::string::npos) << check.out;
    }
    // Standard input is read once: every digest is of the whole input.
    const std::string input = RandomBytes(200000, 22);
    const Result piped = Mdsum({"-a", list, "-"}, input);
    EXPECT_EQ(piped.out, order[0] + " (-) = " + DigestBy(order[0].c_str(), input) + "\n" + order[1] + " (-) = " +
                             DigestBy(order[1].c_str(), input) + "\n");
    // A file that fails is reported once; an algorithm named twice gives one line.
    const Result missing = Mdsum({"-a", list + "," + order[0], "abc", "nowhere"});
    EXPECT_EQ(missing.out, separate[order[0]][0] + separate[order[1]][0]);
    EXPECT_EQ(missing.err, "mdsum: nowhere: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);
    // Names that come to one algorithm are that algorithm alone: untagged
    // lines, unless --tag is given.
    std::string taggedOnce;
    for (const std::string& line : separate[order[0]])
        taggedOnce += line;
    for (const Args& once : {Args{"-a", order[0] + "," + order[0]}, Args{"-a", order[0], "-a", order[0]}}) {
        SCOPED_TRACE(testing::PrintToString(once));
        EXPECT_EQ(Mdsum(Cat(once, names)).out, Mdsum(Cat({"-a", order[0]}, names)).out);
        EXPECT_EQ(Mdsum(Cat(Cat(once, {"--tag"}), names)).out, taggedOnce);
    }
    // -z lines too, without escapes.
    EXPECT_EQ(Mdsum({"-z", "-a", list, "abc"}).out, order[0] + " (abc) = " + DigestBy(order[0].c_str(), "abc") +
                                                         '\0' + order[1] + " (abc) = " +
                                                         DigestBy(order[1].c_str(), "abc") + '\0');
    struct Refused {
        Args args;
        std::string message;
    };
    for (const Refused& c : {Refused{{"-a", list, "-t", "abc"}, "--tag does not support --text mode"},
                             Refused{{"-a", list, "--plugin", MD2_PLUGIN_PATH, "abc"},
                                     "several algorithms are not supported with --plugin"},
                             Refused{{"-a", "md5,sha1", "abc"}, "invalid algorithm 'sha1' (use md2, md4 or md5)"},
                             Refused{{"-a", "md5,", "abc"}, "invalid algorithm '' (use md2, md4 or md5)"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Mdsum(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mdsum: " + c.message + "\nTry 'mdsum --help' for more information.\n");
    }
}

}  // namespace
