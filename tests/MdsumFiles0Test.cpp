// mdsum --files0-from: the names to digest read from a NUL-separated list,
// as du and wc take them.
#include "MdsumSupport.h"

namespace {

using namespace mdsumtest;

// The bytes of a string literal, NULs included.
template <std::size_t N>
std::string Bytes(const char (&literal)[N])
{
    return std::string(literal, N - 1);
}

// A list gives exactly the lines of the same names as operands: names with
// newlines escaped, a missing file reported in its place, "-" (standard
// input) read whole the first time and found empty the second. Zero-length
// names are reported by their place in the list, and the last name may lack
// its NUL. A list on standard input cannot name "-" as well.
TEST_F(MdsumTest, Files0FromReadsTheNamesOfAList)
{
    const Args names = WriteFiles({{"a", "alpha"}, {"new\nline", "two"}, {"back\\slash", "three"}});
    const std::string list = Bytes("a\0new\nline\0\0missing\0-\0back\\slash\0-\0\0a");
    dir.Write("list", list);
    const Args operands = {"a", "new\nline", "missing", "-", "back\\slash", "-", "a"};
    const Result expected = Md5sum(operands, "from stdin");
    ASSERT_EQ(expected.status, 1);
    const std::string zeroLength = "mdsum: list:3: invalid zero-length file name\n";
    const std::string zeroLast = "mdsum: list:8: invalid zero-length file name\n";
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const Result got = Mdsum({"-a", "md5", "-j", jobs, "--files0-from=list"}, "from stdin");
        EXPECT_EQ(got.out, expected.out);
        EXPECT_EQ(got.err, zeroLength + AsMdsum(expected.err) + zeroLast);
        EXPECT_EQ(got.status, 1);
    }

    // The list on standard input: "-" in it is refused, the rest digested.
    const Result fromStdin = Mdsum({"-a", "md5", "--files0-from", "-"}, Bytes("a\0-\0new\nline"));
    EXPECT_EQ(fromStdin.out, Md5sum({"a", "new\nline"}).out);
    EXPECT_EQ(fromStdin.err, "mdsum: when reading file names from standard input, no file name of '-' allowed\n");
    EXPECT_EQ(fromStdin.status, 1);

    // An empty list digests nothing; with -r a listed directory is walked.
    const Result none = Mdsum({"--files0-from=-"}, "");
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.status, 0);
    std::filesystem::create_directories(dir.path() / "d/e");
    dir.Write("d/e/f", "deep");
    const Result walked = Mdsum({"-a", "md5", "-r", "--files0-from=-"}, Bytes("d\0a\0"));
    EXPECT_EQ(walked.out, Md5sum({"d/e/f", "a"}).out);
    EXPECT_EQ(walked.status, 0);
}

// A list that cannot be opened is reported and nothing is digested; file
// operands beside a list, and a list with -c, are usage errors.
TEST_F(MdsumTest, Files0FromFaults)
{
    WriteFiles({{"a", "alpha"}});
    const Result missing = Mdsum({"--files0-from=nolist"});
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "mdsum: nolist: No such file or directory\n");
    EXPECT_EQ(missing.status, 1);

    const Result extra = Mdsum({"--files0-from=-", "a"});
    EXPECT_EQ(extra.err, "mdsum: extra operand 'a'\nfile operands cannot be combined with --files0-from\n"
                         "Try 'mdsum --help' for more information.\n");
    EXPECT_EQ(extra.status, 1);

    const Result check = Mdsum({"-c", "--files0-from=-"});
    EXPECT_EQ(check.err, "mdsum: the --files0-from option is meaningless when verifying checksums\n"
                         "Try 'mdsum --help' for more information.\n");
    EXPECT_EQ(check.status, 1);

    // A list on a closed standard input fails as reading it does.
    const Result closed = Mdsum({"--files0-from=-"}, "", false, CloseDescriptor, 0);
    EXPECT_EQ(closed.err, "mdsum: -: Bad file descriptor\n");
    EXPECT_EQ(closed.status, 1);
}

}  // namespace
