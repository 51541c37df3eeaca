// The pieces of mdsum that lists and walks share, in process: the shell
// pattern matcher, --exclude's rules, the encodings a list may be in, the
// names an audit compares and the digest lines names are printed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Exclusions.h"
#include "tools/ListEncoding.h"
#include "tools/Names.h"
#include "tools/NameSet.h"
#include "tools/Pattern.h"

namespace mdsum {
namespace {

constexpr PatternRules kPosix{false, true};
constexpr PatternRules kWindows{true, false};

// A name is escaped in a digest line when it holds a backslash, a newline
// or a carriage return anywhere: at every place of names up to three words
// long, among neighbours that trip a word-wise test (0x01 below, 0x80 and
// 0xff beside), and not for bytes next to the three in value. The line is
// built as md5sum builds it, also into a buffer that held a longer line.
TEST(NamesTest, ALineEscapesItsNameWhereverTheByteStands)
{
    const auto reference = [](std::string_view name) {
        return std::any_of(name.begin(), name.end(), [](char c) { return c == '\\' || c == '\n' || c == '\r'; });
    };
    const std::string digest(32, 'e');
    std::string reused(300, 'x');
    int escaped = 0;
    for (const char fill : {'a', '\x01', '\x80', '\xff'}) {
        for (std::size_t size = 1; size <= 25; ++size) {
            for (std::size_t at = 0; at < size; ++at) {
                for (const char b : {'\\', '\n', '\r', '\x0b', '\x0c', '\x0e', '\x09', '\x5b', '\x5d', '\x8a', '\x8d',
                                     '\xdc', '\0', 'n', 'r'}) {
                    std::string name(size, fill);
                    name[at] = b;
                    const bool expected = reference(name);
                    escaped += expected ? 1 : 0;
                    SCOPED_TRACE("size " + std::to_string(size) + ", byte " + std::to_string(static_cast<unsigned char>(b)) +
                                 " at " + std::to_string(at) + ", fill " + std::to_string(static_cast<unsigned char>(fill)));
                    ASSERT_EQ(NeedsLineEscape(name), expected);
                    const std::string shown = expected ? "\\" + digest + "  " + EscapeName(name) + "\n"
                                                       : digest + "  " + name + "\n";
                    EXPECT_EQ(FormatLine("MD5", digest, name, false, false, false), shown);
                    EXPECT_EQ(FormatLine("MD5", digest, name, false, true, true), digest + " *" + name + '\0');
                    FormatLineInto(reused, "MD5", digest, name, true, false, false);
                    EXPECT_EQ(reused, (expected ? "\\MD5 (" + EscapeName(name) : "MD5 (" + name) + ") = " + digest + "\n");
                }
            }
        }
    }
    EXPECT_EQ(escaped, 4 * 3 * (25 * 26 / 2));
    EXPECT_FALSE(NeedsLineEscape(""));
    EXPECT_EQ(FormatLine("MD5", digest, "", false, false, false), digest + "  \n");
}

TEST(PatternTest, MatchesAsTheShellDoesWithinOneName)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool posix, windows;
    };
    const Case cases[] = {
        {"*.tmp", "a.tmp", true, true},
        {"*.tmp", "a.tmpx", false, false},
        {"*.tmp", ".tmp", true, true},       // no rule for a leading dot
        {"*.TMP", "a.tmp", false, true},     // case counts on POSIX only
        {"a?c", "abc", true, true},
        {"a?c", "ac", false, false},
        {"a?c", "a\xC3\xA9" "c", true, true},  // '?' is one character, not one byte
        {"a??c", "a\xC3\xA9" "c", false, false},
        {"*", "", true, true},
        {"", "", true, true},
        {"", "a", false, false},
        {"a*b*c", "axxbyyc", true, true},
        {"a*b*c", "axxbyy", false, false},
        {"*a*", "bbb", false, false},
        {"[abc]x", "bx", true, true},
        {"[!abc]x", "bx", false, false},
        {"[^abc]x", "dx", true, true},
        {"[a-c]", "b", true, true},
        {"[a-c]", "B", false, true},
        {"[]a]", "]", true, true},
        {"[!]a]", "]", false, false},
        {"[a-]", "-", true, true},
        {"[\xC3\xA0-\xC3\xBF]", "\xC3\xA9", true, true},  // a range of code points
        {"[ab", "[ab", true, true},                          // no ']': the '[' is itself
        {"\\*", "*", true, false},                           // '\' quotes on POSIX only
        {"\\*", "x", false, false},
        {"a\\b", "ab", true, false},
        {"\xFF*", "\xFF" "x", true, true},  // bytes that are not UTF-8 are characters too
        // '*', '?' and sets never take a '/'.
        {"*", "a/b", false, false},
        {"a?b", "a/b", false, false},
        {"a[/]b", "a/b", false, false},
        {"*/*", "a/b", true, true},
        {"*/b*", "a/bx/b", false, false},
        {"a/*/c", "a/b/c", true, true},
        {"a/*/c", "a/b/x/c", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchPattern(c.pattern, c.text, kPosix), c.posix) << c.pattern << " ~ " << c.text << " (POSIX)";
        EXPECT_EQ(MatchPattern(c.pattern, c.text, kWindows), c.windows) << c.pattern << " ~ " << c.text << " (Windows)";
    }
}

TEST(ExclusionsTest, NamesWithoutSlashPathsBelowTheRootWithOne)
{
    const Exclusions posix({"*.tmp", "cache/", "/2020/raw", "sub/*.log"}, kPosix);
    struct Case {
        const char* below;
        const char* base;
        bool directory, excluded;
    };
    const Case cases[] = {
        {"x.tmp", "x.tmp", false, true},
        {"deep/er/x.tmp", "x.tmp", false, true},  // a name matches at any depth
        {"x.tmpl", "x.tmpl", false, false},
        {"cache", "cache", true, true},           // a trailing '/': directories only
        {"cache", "cache", false, false},
        {"a/cache", "cache", true, true},
        {"2020/raw", "raw", true, true},          // a leading '/' is the root
        {"x/2020/raw", "raw", true, false},       // a path matches from the root only
        {"sub/a.log", "a.log", false, true},
        {"sub/deeper/a.log", "a.log", false, false},
        {"other/a.log", "a.log", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix.Excludes(c.below, c.base, c.directory), c.excluded) << c.below;

    // On Windows '\' is a separator in patterns and paths, and case is blind.
    const Exclusions windows({"Sub\\*.LOG"}, kWindows);
    EXPECT_TRUE(windows.Excludes("sub\\a.log", "a.log", false));
    EXPECT_TRUE(windows.Excludes("sub/a.log", "a.log", false));
    EXPECT_FALSE(windows.Excludes("a.log", "a.log", false));
    EXPECT_TRUE(Exclusions({}, kPosix).Empty());
}

// UTF-16LE in every cut: a unit or a surrogate pair split between two
// reads comes out whole.
TEST(ListEncodingTest, Utf16LeDecodesInPiecesOfAnySize)
{
    // "a", U+00E9, U+20AC, U+1F600 (a surrogate pair), "\r\n".
    const std::string utf16("a\0\xE9\0\xAC\x20\x3D\xD8\x00\xDE\r\0\n\0", 14);
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\r\n";
    for (std::size_t piece = 1; piece <= utf16.size(); ++piece) {
        Utf16LeDecoder decoder;
        std::string out;
        for (std::size_t at = 0; at < utf16.size(); at += piece)
            decoder.Feed(std::string_view(utf16).substr(at, piece), out);
        decoder.Finish(out);
        EXPECT_EQ(out, utf8) << "pieces of " << piece;
    }
    std::string encoded;
    ASSERT_TRUE(EncodeForList(utf8, ListEncoding::Utf16Le, encoded));
    EXPECT_EQ(encoded, utf16);
}

TEST(ListEncodingTest, LoneSurrogatesAndBadUtf8)
{
    struct Case {
        std::string utf16, utf8;
    };
    const Case cases[] = {
        {std::string("\x00\xD8x\0", 4), "\xFFx"},                   // a high half without its low one
        {std::string("\x00\xDCx\0", 4), "\xFFx"},                   // a low half alone
        {std::string("\x00\xD8\x00\xD8\x00\xDC", 6), "\xFF\xF0\x90\x80\x80"},  // a high half, then a pair
        {std::string("x\0\x00\xD8", 4), "x\xFF"},                   // a high half at the end
        {std::string("x\0y", 3), "x\xFF"},                            // an odd last byte
    };
    for (const Case& c : cases) {
        Utf16LeDecoder decoder;
        std::string out;
        decoder.Feed(c.utf16, out);
        decoder.Finish(out);
        EXPECT_EQ(out, c.utf8);
    }
    // A name that is not UTF-8 has no UTF-16 form; in a UTF-8 list it stays as it is.
    for (const std::string bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        std::string out;
        EXPECT_FALSE(EncodeForList(bad, ListEncoding::Utf16Le, out)) << bad;
        ASSERT_TRUE(EncodeForList(bad, ListEncoding::Utf8Bom, out));
        EXPECT_EQ(out, bad);
    }
}

TEST(ListEncodingTest, TheFirstBytesSayTheEncoding)
{
    std::size_t bom = 9;
    EXPECT_EQ(DetectListEncoding("\xEF\xBB\xBF" "abc", bom), ListEncoding::Utf8Bom);
    EXPECT_EQ(bom, 3u);
    EXPECT_EQ(DetectListEncoding("\xFF\xFE" "a", bom), ListEncoding::Utf16Le);
    EXPECT_EQ(bom, 2u);
    EXPECT_EQ(DetectListEncoding("\xEF\xBB", bom), ListEncoding::Utf8);  // a mark cut short is none
    EXPECT_EQ(bom, 0u);
    EXPECT_EQ(DetectListEncoding("", bom), ListEncoding::Utf8);
    EXPECT_EQ(ByteOrderMark(ListEncoding::Utf16Le), "\xFF\xFE");
}

TEST(NameSetTest, ComparesNamesAsListsAndWalksWriteThem)
{
    struct Case {
        const char* given;
        const char* compared;
    };
    const Case cases[] = {
        {"a/b", "a/b"},       {"./a/b", "a/b"},     {"././a", "a"},  {".//a//b", "a/b"},
        {"a///b/", "a/b/"},   {"/abs//x", "/abs/x"}, {"./", "./"},    {".", "."},
        {"../a", "../a"},     {"a/./b", "a/./b"},   {"a\\b", "a\\b"},  // '\' is not '/'
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComparedName(c.given), c.compared) << c.given;

    NameSet set;
    for (const char* name : {"./d/b", "d/a", "d//c", "d/a", "D/e"})
        set.Add(name);
    set.Seal();
    EXPECT_EQ(set.Size(), 4u);  // "d/a" once
    for (const char* in : {"d/a", "d/b", "./d/c", "d/c", "D/e"})
        EXPECT_TRUE(set.Contains(in)) << in;
    for (const char* out : {"d/e", "d", "d/", "d/a/", "", "d/ab"})
        EXPECT_FALSE(set.Contains(out)) << out;
}

}  // namespace
}  // namespace mdsum
