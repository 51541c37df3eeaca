// What mdsum calls itself and the files in what it says: names quoted for
// the locale, the program's name and algorithm taken from how it is invoked,
// and its usage messages, --help and --version.
#include "MdsumSupport.h"

#include <cctype>
#include <regex>

#include "service/Algorithms.h"

namespace {

using namespace mdsumtest;

// Names in messages are quoted as md5sum quotes them in the locale in force.
TEST_F(MdsumTest, NamesAreQuotedForTheLocale)
{
    const Args names = {"xcaf\xc3\xa9", "caf\xc3\xa9 au lait", "caf\xc3", "\xc3\xa9\t", "it's \xc3\xa9t\xc3\xa9",
                        "a=b", "x^", "a]b@c", "a:b", "{", "{x}", "#x", "x#~"};
    for (const char* locale : {"LC_ALL=C", "LC_ALL=C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const Result expected = RunProcess(Cat({"env", locale, "md5sum"}, names), dir.path());
        const Result got = RunProcess(Cat({"env", locale, MDSUM_PATH}, names), dir.path());
        EXPECT_EQ(got.err, AsMdsum(expected.err));
        EXPECT_EQ(got.status, 1);
    }
}

// Invoked as md2sum, md4sum or md5sum (a link, or a copy), mdsum digests
// with that algorithm and names itself so; as md5sum it is then md5sum to
// the byte, messages included. The build tree has the md2sum and md4sum links.
TEST_F(MdsumTest, ProgramNamesChooseTheAlgorithm)
{
    const Args names = WriteFiles({{"abc", "abc"}, {"data", RandomBytes(70000, 23)}});
    const std::filesystem::path bin = std::filesystem::path(MDSUM_PATH).parent_path();
    const testsupport::TempDir tools;
    std::filesystem::copy_file(MDSUM_PATH, tools.path() / "md5sum");
    dir.Write("tags.list", Mdsum({"-a", "md2,md4,md5", "abc"}).out);
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms()) {
        std::string program;
        for (const char* c = row.Name; *c != '\0'; ++c)
            program += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
        program += "sum";
        const std::filesystem::path link = dir.path() / program;
        std::filesystem::create_symlink(MDSUM_PATH, link);
        // md5sum is coreutils' name: a copy here, never a link in the build tree.
        const bool coreutils = program == "md5sum";
        EXPECT_NE(std::filesystem::is_symlink(bin / program), coreutils) << program;
        const std::vector<std::filesystem::path> ways = {link, coreutils ? tools.path() / program : bin / program};
        const Result direct = Mdsum(Cat({"-a", row.Name}, names));
        ASSERT_EQ(direct.status, 0);
        for (const std::filesystem::path& way : ways) {
            SCOPED_TRACE(way.string());
            EXPECT_EQ(RunProcess(Cat({way.string()}, names), dir.path()).out, direct.out);
            const Result missing = RunProcess({way.string(), "nowhere"}, dir.path());
            EXPECT_EQ(missing.err, program + ": nowhere: No such file or directory\n");
            const Result help = RunProcess({way.string(), "--help"}, dir.path());
            EXPECT_EQ(help.out.rfind("Usage: " + program + " [OPTION]...", 0), 0u) << help.out;
            EXPECT_EQ(RunProcess({way.string(), "--version"}, dir.path()).out.rfind(program + " (velkin_md2) ", 0), 0u);
            EXPECT_EQ(RunProcess({way.string(), "-x"}, dir.path()).err,
                      program + ": invalid option -- 'x'\nTry '" + program + " --help' for more information.\n");
            // -a still decides.
            EXPECT_EQ(RunProcess(Cat({way.string(), "-a", "md2"}, names), dir.path()).out, Mdsum(names).out);
            // A tagged line is checked by its own tag, except by md5sum (below).
            if (!coreutils) {
                const Result tagged = RunProcess({way.string(), "-c", "tags.list"}, dir.path());
                EXPECT_EQ(tagged.out, "abc: OK\nabc: OK\nabc: OK\n");
                EXPECT_EQ(tagged.status, 0) << tagged.err;
            }
        }
    }
    // Through the md5sum link, checking is md5sum's to the byte: lines
    // tagged MD2 or MD4 are improperly formatted, as md5sum has them.
    dir.Write("sums", Md5sum(names).out + "00000000000000000000000000000000  abc\nbad line\n" +
                          Slurp(dir.path() / "tags.list"));
    for (const Args& options : {Args{}, Args{"-w"}, Args{"--strict", "--quiet"}}) {
        SCOPED_TRACE(testing::PrintToString(options));
        const Result expected = Md5sum(Cat(Cat({"-c"}, options), {"sums", "nowhere"}));
        const Result got = RunProcess(Cat(Cat({(dir.path() / "md5sum").string(), "-c"}, options), {"sums", "nowhere"}),
                                      dir.path());
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
        EXPECT_EQ(got.status, expected.status);
    }
}

// md5sum's exact two lines and status 1; mdsum's own options say what was
// wrong in the same two lines.
TEST_F(MdsumTest, UsageErrorsHelpAndVersion)
{
    dir.Write("a", "abc");
    const auto asMdsum = [](std::string err) {
        const std::string from = "'md5sum --help'";
        if (const std::size_t at = err.find(from); at != std::string::npos)
            err.replace(at, from.size(), "'mdsum --help'");
        return AsMdsum(err);
    };
    for (const Args& args : {Args{"-x"}, Args{"--bogus", "a"}, Args{"-/"}, Args{"--help=x"}, Args{"--tag", "--check"},
                             Args{"--tag", "--text"}, Args{"--text", "--ignore-missing", "a"}, Args{"-z", "-c"},
                             Args{"--quiet", "a"}, Args{"-c", "--tag", "a"}, Args{"--tag", "-b", "-t", "a"},
                             Args{"-z", "--tag", "-c", "a"}, Args{"-z", "-b", "-c", "a"},
                             Args{"--tag", "-t", "--ignore-missing", "a"}, Args{"--strict", "-w", "a"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = Md5sum(args);
        const Result got = Mdsum(args);
        ASSERT_EQ(expected.status, 1);
        EXPECT_EQ(got.status, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, asMdsum(expected.err));
    }
    // Text mode after the last --tag or -b is refused; before them it is not.
    for (const Args& args : {Args{"-t", "--tag", "a"}, Args{"--tag", "-t", "-b", "a"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const Result expected = Md5sum(args);
        const Result got = Mdsum(Cat({"-a", "md5"}, args));
        EXPECT_EQ(got.status, expected.status);
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, expected.err);
    }
    const std::string hint = "Try 'mdsum --help' for more information.\n";
    struct Own {
        Args args;
        std::string message;
    };
    for (const Own& c : {Own{{"-j", "x", "a"}, "invalid number of jobs: 'x'"},
                         Own{{"-j", "-1", "a"}, "invalid number of jobs: '-1'"},
                         Own{{"--jobs=", "a"}, "invalid number of jobs: ''"},
                         Own{{"-a", "sha1", "a"}, "invalid algorithm 'sha1' (use md2, md4 or md5)"},
                         Own{{"-a"}, "option requires an argument -- 'a'"}}) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const Result r = Mdsum(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "mdsum: " + c.message + "\n" + hint);
    }
    const Result help = Mdsum({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: mdsum [OPTION]... [FILE]...\n", 0), 0u);
    EXPECT_NE(help.out.find("--jobs"), std::string::npos);
    EXPECT_EQ(help.out.find("Report bugs"), std::string::npos);  // the project has no such address
    const Result version = Mdsum({"--version", "a"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(std::regex_match(version.out,
                                 std::regex("mdsum \\(velkin_md2\\) [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                            "Copyright \\(C\\) [0-9]{4} [^\n]+\n"
                                            "License MIT: <https://opensource\\.org/licenses/MIT>\\.\n"
                                            "This is free software: you are free to change and redistribute it\\.\n"
                                            "There is NO WARRANTY, to the extent permitted by law\\.\n")))
        << version.out;

    // GNU option order: options after file names, and "--" ending them.
    dir.Write("-j", "dash");
    EXPECT_EQ(Mdsum({"a", "-a", "md5", "--", "-j"}).out,
              "900150983cd24fb0d6963f7d28e17f72  a\n" + OracleDigest(CryptoAPI::HASH_MD5, "dash") + "  -j\n");
}

}  // namespace
