// mdsum -c: lists checked as md5sum checks them, line by line as they
// arrive, and mixed lists checked line by line by each line's tag.
#include "MdsumSupport.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "service/Algorithms.h"

namespace {

using namespace mdsumtest;

// Lists written by either tool, in both forms, checked by either tool, with
// one file changed, one missing and lines that are no digest lines at all.
TEST_F(MdsumTest, CheckModeAgreesWithMd5sum)
{
    const Args names = WriteFiles({{"good", "abc"},
                                   {"with space", RandomBytes(300, 8)},
                                   {"par)en", "p"},  // a tagged line's name ends at its last ')'
                                   {"back\\slash", "x"},
                                   {"new\nline", "y"},
                                   {"cr\rname", "z"},
                                   {"changed", "before"},
                                   {"gone", "soon gone"}});
    const Result byMdsum = Mdsum(Cat({"-a", "md5"}, names));
    const Result byMd5sum = Md5sum(names);
    const Result tagged = Mdsum(Cat({"-a", "md5", "--tag"}, names));
    ASSERT_EQ(byMdsum.out, byMd5sum.out);
    dir.Write("mdsum.list", byMdsum.out);
    dir.Write("md5sum.list", byMd5sum.out);
    dir.Write("tagged.list", tagged.out);
    dir.Write("mixed.list", "# a comment\n\nnot a digest line\r\n" +
                                byMd5sum.out.substr(0, byMd5sum.out.find('\n') + 1) +
                                "SHA1 (good) = 900150983cd24fb0d6963f7d28e17f72\n" + tagged.out +
                                "900150983CD24FB0D6963F7D28E17F72  good\n"  // digests match in either case
                                "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72 trailing\n"  // text after the digest
                                "900150983cd24fb0d6963f7d28e17f72 good\n");  // one blank: not after two
    // Every file matches, a line ends in CRLF and one line is no digest
    // line: only --strict fails it.
    dir.Write("strict.list", "900150983cd24fb0d6963f7d28e17f72  good\r\n"
                             "not a digest line\n"
                             "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72\r\n");
    // A NUL ends a listed name, as it ends a path, and a tagged line's digest;
    // an escaped name cannot hold one.
    using namespace std::string_literals;
    dir.Write("nul.list", "900150983cd24fb0d6963f7d28e17f72  good\0junk\n"
                          "MD5 (good\0junk) = 900150983cd24fb0d6963f7d28e17f72\n"
                          "MD5 (good) = 900150983cd24fb0d6963f7d28e17f72\0junk\n"
                          "\\900150983cd24fb0d6963f7d28e17f72  good\0\\n\n"
                          "900150983cd24fb0d6963f7d28e17f72  \0good\n"s);
    dir.Write("garbage.list", "no digests\nhere\n");
    dir.Write("missing.list", "900150983cd24fb0d6963f7d28e17f72  nowhere\n");
    // The shortest line that is one (a digest, a blank, a name of one
    // character), and one character less.
    dir.Write("q", "abc");
    dir.Write("short.list", "900150983cd24fb0d6963f7d28e17f72 \n900150983cd24fb0d6963f7d28e17f72 q\n");
    // A path through a regular file (ENOTDIR) is not missing.
    dir.Write("notdir.list", "900150983cd24fb0d6963f7d28e17f72  good/x\n900150983cd24fb0d6963f7d28e17f72  nowhere\n"
                             "900150983cd24fb0d6963f7d28e17f72  good\n");
    std::filesystem::create_directory(dir.path() / "dir.list");
    dir.Write("changed", "after");
    std::filesystem::remove(dir.path() / "gone");

    const Result plain = Mdsum({"-a", "md5", "-c", "mdsum.list"});
    EXPECT_NE(plain.out.find("good: OK\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("changed: FAILED\ngone: FAILED open or read\n"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.status, 1);

    for (const char* list :
         {"mdsum.list", "md5sum.list", "tagged.list", "mixed.list", "strict.list", "nul.list", "garbage.list",
          "missing.list", "absent.list", "dir.list", "short.list", "notdir.list"}) {
        for (const Args& options : {Args{}, Args{"--quiet"}, Args{"--status"}, Args{"-w"}, Args{"--strict"},
                                    Args{"--ignore-missing"}, Args{"--quiet", "--ignore-missing", "--warn"},
                                    Args{"--warn", "--strict", "--status"}, Args{"--status", "--quiet"},
                                    Args{"--status", "-w"}}) {
            SCOPED_TRACE(list + (" " + testing::PrintToString(options)));
            const Result expected = Md5sum(Cat(Cat({"-c"}, options), {list}));
            const Result got = Mdsum(Cat(Cat({"-a", "md5", "-c"}, options), {list}));
            EXPECT_EQ(got.out, expected.out);
            EXPECT_EQ(got.err, AsMdsum(expected.err));
            EXPECT_EQ(got.status, expected.status);
        }
    }

    // A file that cannot be read is not missing either. Checked without
    // root's privileges, so that its permissions apply, by a copy of mdsum
    // (the build tree may be out of an unprivileged user's reach).
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::filesystem::path tools = dir.path() / ".tools";
    std::filesystem::create_directory(tools);
    std::filesystem::copy_file(MDSUM_PATH, tools / "mdsum");
    dir.Write("locked", "abc");
    std::filesystem::permissions(dir.path() / "locked", std::filesystem::perms::none);
    dir.Write("locked.list", "900150983cd24fb0d6963f7d28e17f72  locked\n900150983cd24fb0d6963f7d28e17f72  nowhere\n"
                             "900150983cd24fb0d6963f7d28e17f72  good\n");
    for (const Args& options : {Args{}, Args{"--ignore-missing"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Result expected = Md5sum(Cat(Cat({"-c"}, options), {"locked.list"}), "", true);
        ASSERT_NE(expected.err.find("locked: Permission denied"), std::string::npos) << expected.err;
        const Result got = RunProcess(Cat(Cat({(tools / "mdsum").string(), "-a", "md5", "-c"}, options), {"locked.list"}),
                                      dir.path(), "", true);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, expected.status);
    }

    // The list on standard input, and two lists in one run. A list on
    // standard input cannot name standard input.
    const std::string list = Slurp(dir.path() / "tagged.list");
    const std::string namingStdin = list + "900150983cd24fb0d6963f7d28e17f72  -\n";
    struct StdinCase {
        Args lists;
        const std::string& input;
    };
    for (const StdinCase& c : {StdinCase{{}, list}, StdinCase{{"-"}, list}, StdinCase{{"md5sum.list", "-"}, list},
                               StdinCase{{"-w", "-"}, namingStdin}}) {
        const Args& lists = c.lists;
        SCOPED_TRACE(testing::PrintToString(lists));
        const Result expected = Md5sum(Cat({"-c"}, lists), c.input);
        const Result got = Mdsum(Cat({"-a", "md5", "-c"}, lists), c.input);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, expected.status);
    }

    // Everything matches: exit status 0; MD2 lists check too.
    std::filesystem::remove(dir.path() / "changed");
    const Result md2List = Mdsum({"good", "new\nline"});
    const Result md2Check = Mdsum({"-c"}, md2List.out);
    EXPECT_EQ(md2Check.out, "good: OK\n\\new\\nline: OK\n");
    EXPECT_EQ(md2Check.status, 0) << md2Check.err;
}

// A list checks line by line as it arrives: the first result comes before
// the list's second line is sent, and an endless list into `head -n1` ends.
TEST_F(MdsumTest, CheckModeStreamsItsList)
{
    std::signal(SIGPIPE, SIG_IGN);  // the test's own writes into a child that has gone
    dir.Write("a", "abc");
    const std::string line = "900150983cd24fb0d6963f7d28e17f72  a\n";
    const std::string errPath = (dir.path() / "err").string();
    for (const Args& tool : {Args{"md5sum", "-c"}, Args{MDSUM_PATH, "-a", "md5", "-c"},
                             Args{MDSUM_PATH, "-a", "md5", "-c", "-j", "2"}}) {
        SCOPED_TRACE(testing::PrintToString(tool));
        Child slow = Spawn(tool, dir.path(), errPath);
        ASSERT_EQ(::write(slow.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        EXPECT_EQ(ReadLine(slow.out, std::chrono::seconds(10)), "a: OK\n");
        ASSERT_EQ(::write(slow.in, line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(slow.in);
        EXPECT_EQ(ReadLine(slow.out, std::chrono::seconds(10)), "a: OK\n");
        ::close(slow.out);
        EXPECT_EQ(WaitFor(slow.pid, std::chrono::seconds(10)), 0);

        Child endless = Spawn(tool, dir.path(), errPath);
        std::thread feeder([&] {
            std::string lines;
            for (int i = 0; i < 100; ++i)
                lines += line;
            while (::write(endless.in, lines.data(), lines.size()) > 0) {
            }
            ::close(endless.in);
        });
        EXPECT_EQ(ReadLine(endless.out, std::chrono::seconds(10)), "a: OK\n");
        ::close(endless.out);  // as head does after its line
        EXPECT_EQ(WaitFor(endless.pid, std::chrono::seconds(10)), 128 + SIGPIPE);
        feeder.join();
        EXPECT_EQ(Slurp(errPath), "");
    }
}

// A list that mixes every tag with untagged lines, digests of the wrong
// length for their tag, tags mdsum lacks and CRLF ends: each line has the
// verdict it has when checked alone, whatever its neighbours, at every -j.
TEST_F(MdsumTest, MixedListsCheckEachLineByItsTag)
{
    dir.Write("f", "abc");
    dir.Write("back\\slash", "x");
    const std::string md2 = DigestBy("MD2", "abc"), md4 = DigestBy("MD4", "abc"), md5 = DigestBy("MD5", "abc");
    enum Verdict { kOk, kFailed, kMalformed };
    // A line and its verdict with untagged lines of MD2 (the default), MD4
    // and MD5, and through the MD2 plug-in.
    struct Line {
        std::string text;
        Verdict md2, md4, md5, plugin;
    };
    std::vector<Line> lines = {
        {"MD2 (f) = " + md2 + "\n", kOk, kOk, kOk, kOk},
        {"MD4 (f) = " + md4 + "\n", kOk, kOk, kOk, kMalformed},
        {"MD5 (f) = " + md5 + "\n", kOk, kOk, kOk, kMalformed},
        {"MD4 (f) = " + md5 + "\n", kFailed, kFailed, kFailed, kMalformed},  // the tag, not -a, decides
        {"MD5 (f) = " + md2 + "\r\n", kFailed, kFailed, kFailed, kMalformed},
        {"MD2 (f) = " + md2 + "\r\n", kOk, kOk, kOk, kOk},
        {"MD5 (f) = " + md5 + "00\n", kMalformed, kMalformed, kMalformed, kMalformed},  // too long
        {"MD4 (f) = " + md4.substr(1) + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"SHA256 (f) = " + md5 + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"md5 (f) = " + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},  // tags are exact, as cksum's
        {"MD55 (f) = " + md5 + "\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {md2 + "  f\n", kOk, kFailed, kFailed, kOk},
        {md4 + "  f\r\n", kFailed, kOk, kFailed, kFailed},
        {md5 + "  f\n", kFailed, kFailed, kOk, kFailed},
        {md5 + "0  f\n", kMalformed, kMalformed, kMalformed, kMalformed},
        {"\\MD5 (back\\\\slash) = " + DigestBy("MD5", "x") + "\n", kOk, kOk, kOk, kMalformed},
        {"\\" + DigestBy("MD4", "x") + "  back\\\\slash\n", kFailed, kOk, kFailed, kFailed},
        {"MD4 (absent) = " + md4 + "\n", kFailed, kFailed, kFailed, kMalformed},
    };
    // Three rounds, so that batches at -j 4 hold several lines of each
    // algorithm, lanes included.
    std::string list;
    for (int round = 0; round < 3; ++round)
        for (const Line& line : lines)
            list += line.text;
    dir.Write("mixed.list", list);

    struct Setting {
        Args args;
        Verdict Line::*verdict;
        const char* untagged;
    };
    for (const Setting& setting : {Setting{{}, &Line::md2, "MD2"}, Setting{{"-a", "md4"}, &Line::md4, "MD4"},
                                   Setting{{"-a", "MD5"}, &Line::md5, "MD5"},
                                   Setting{{"--plugin", MD2_PLUGIN_PATH}, &Line::plugin, "MD2"}}) {
        std::string expectedOut, expectedWarnings;
        std::size_t malformed = 0, failed = 0, unreadable = 0;
        for (std::size_t i = 0; i < 3 * lines.size(); ++i) {
            const Line& line = lines[i % lines.size()];
            const std::string name = line.text.find("back") != std::string::npos ? "back\\slash"
                                     : line.text.find("absent") != std::string::npos ? "absent"
                                                                                      : "f";
            switch (line.*setting.verdict) {
            case kOk: expectedOut += name + ": OK\n"; break;
            case kFailed:
                if (name == "absent") {
                    expectedOut += name + ": FAILED open or read\n";
                    expectedWarnings += "mdsum: absent: No such file or directory\n";
                    ++unreadable;
                } else {
                    expectedOut += name + ": FAILED\n";
                    ++failed;
                }
                break;
            case kMalformed:
                ++malformed;
                expectedWarnings += "mdsum: mixed.list: " + std::to_string(i + 1) + ": improperly formatted " +
                                    setting.untagged + " checksum line\n";
                break;
            }
        }
        // Each line alone gives the verdict the table says.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(testing::PrintToString(setting.args) + " line " + testing::PrintToString(lines[i].text));
            dir.Write("one.list", lines[i].text);
            const Result alone = Mdsum(Cat(setting.args, {"-c", "one.list"}));
            const Verdict verdict = lines[i].*setting.verdict;
            EXPECT_EQ(alone.status, verdict == kOk ? 0 : 1) << alone.err;
            EXPECT_EQ(alone.out.ends_with(": OK\n"), verdict == kOk) << alone.out;
            EXPECT_EQ(alone.out.ends_with(": FAILED\n") || alone.out.ends_with(": FAILED open or read\n"),
                      verdict == kFailed)
                << alone.out;
            EXPECT_EQ(alone.err.find("no properly formatted checksum lines found") != std::string::npos,
                      verdict == kMalformed)
                << alone.err;
        }
        for (const char* jobs : {"1", "4"}) {
            SCOPED_TRACE(testing::PrintToString(setting.args) + " -j " + jobs);
            const Result got = Mdsum(Cat(setting.args, {"-j", jobs, "-c", "-w", "mixed.list"}));
            EXPECT_EQ(got.out, expectedOut);
            EXPECT_EQ(got.status, 1);
            std::string summary = "mdsum: WARNING: " + std::to_string(malformed) + " lines are improperly formatted\n";
            if (unreadable != 0)
                summary += "mdsum: WARNING: " + std::to_string(unreadable) + " listed files could not be read\n";
            if (failed != 0)
                summary += "mdsum: WARNING: " + std::to_string(failed) + " computed checksums did NOT match\n";
            EXPECT_EQ(got.err, expectedWarnings + summary);
        }
    }
    // Several algorithms cannot say what an untagged line is.
    const Result several = Mdsum({"-a", "md2,md5", "-c", "mixed.list"});
    EXPECT_EQ(several.status, 1);
    EXPECT_EQ(several.out, "");
    EXPECT_EQ(several.err, "mdsum: several algorithms are not supported when verifying checksums\n"
                           "Try 'mdsum --help' for more information.\n");
}

}  // namespace
