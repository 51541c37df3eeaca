// mdsum run as a process, as a person would run it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "TestSupport.h"

namespace {

struct Result {
    int status;
    std::string out, err;
};

std::string Slurp(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class MdsumTest : public testing::Test {
protected:
    testsupport::TempDir dir;

    // Runs mdsum with arguments already quoted for the shell.
    Result Mdsum(const std::string& args)
    {
        const auto out = dir.path() / "stdout", err = dir.path() / "stderr";
        const std::string command = std::string("'") + MDSUM_PATH + "' " + args + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(out), Slurp(err)};
    }
};

TEST_F(MdsumTest, DigestsEveryFileAndReportsTheOnesThatFail)
{
    const std::string a = dir.Write("a file", "abc");
    const std::string b = dir.Write("b.bin", testsupport::RandomBytes(10000, 5));
    const std::string missing = (dir.path() / "missing").string();
    const std::string sub = (dir.path() / "sub").string();
    std::filesystem::create_directory(sub);

    const Result r = Mdsum("'" + a + "' '" + missing + "' '" + sub + "' '" + b + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "da853b0d3f88d99b30283a69e6ded6bb  " + a + "\n" +
                         testsupport::OracleDigest(CryptoAPI::HASH_MD2, testsupport::RandomBytes(10000, 5)) + "  " + b + "\n");
    EXPECT_EQ(r.err, "mdsum: " + missing + ": No such file or directory\n" + "mdsum: " + sub + ": Is a directory\n");

    const Result ok = Mdsum("'" + a + "'");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
}

TEST_F(MdsumTest, UnusablePluginOrArgumentsAreErrors)
{
    const std::string a = dir.Write("a", "abc");
    const std::string notPlugin = dir.Write("not-a-plugin.so", "this is no shared object");
    const Result bad = Mdsum("--plugin '" + notPlugin + "' '" + a + "'");
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("cannot load plug-in"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");

    const Result noSymbols = Mdsum("--plugin libm.so.6 '" + a + "'");
    EXPECT_EQ(noSymbols.status, 2);
    EXPECT_NE(noSymbols.err.find("not a digest plug-in"), std::string::npos) << noSymbols.err;

    EXPECT_EQ(Mdsum("").status, 2);
    EXPECT_EQ(Mdsum("--bogus '" + a + "'").status, 2);
}

}  // namespace
