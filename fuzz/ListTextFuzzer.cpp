// What mdsum's lists and walks share: UTF-16LE read in pieces of any size
// gives what it gives whole, valid UTF-8 but for the marks of what is not
// UTF-16, which writes back as UTF-16 and reads the same again; the pattern matcher never fails on any
// pattern, a pattern that quotes a name matches just that name, and '*'
// matches exactly the names without '/'; a name compared as lists and walks
// compare it does not change when compared again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "tools/ListEncoding.h"
#include "tools/NameSet.h"
#include "tools/Pattern.h"

namespace {

using mdsum::ListEncoding;

std::string Decode(std::string_view bytes, std::size_t split)
{
    mdsum::Utf16LeDecoder decoder;
    std::string out;
    decoder.Feed(bytes.substr(0, split), out);
    decoder.Feed(bytes.substr(split), out);
    decoder.Finish(out);
    return out;
}

// text as a pattern that matches only text, under POSIX rules.
std::string Quoted(std::string_view text)
{
    std::string pattern;
    for (const char c : text) {
        if (c == '*' || c == '?' || c == '[' || c == '\\')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const std::size_t split = input.ConsumeIntegral<std::uint16_t>();
    const std::string pattern = input.ConsumeRandomLengthString(64);
    const std::string text = input.ConsumeRemainingBytesAsString();

    const std::string whole = Decode(text, text.size());
    FUZZ_CHECK(Decode(text, split % (text.size() + 1)) == whole, "a split changes the decoding");
    // What is not UTF-16 is marked; the rest is valid UTF-8 and reads back the same.
    std::string valid = whole;
    std::erase(valid, mdsum::kUndecodable);
    std::string wide;
    FUZZ_CHECK(mdsum::EncodeForList(valid, ListEncoding::Utf16Le, wide), "the decoding is not valid UTF-8");
    FUZZ_CHECK(Decode(wide, wide.size() / 2) == valid, "UTF-16 written back reads otherwise");

    for (const mdsum::PatternRules rules : {mdsum::PatternRules{false, true}, mdsum::PatternRules{true, false}})
        (void)mdsum::MatchPattern(pattern, text, rules);
    const mdsum::PatternRules posix{false, true};
    FUZZ_CHECK(mdsum::MatchPattern(Quoted(text), text, posix), "a quoted name does not match itself");
    FUZZ_CHECK(!mdsum::MatchPattern(Quoted(text) + "?", text, posix), "a quoted name matches a longer one");
    FUZZ_CHECK(mdsum::MatchPattern("*", text, posix) == (text.find('/') == std::string::npos),
               "'*' and '/' disagree");

    const std::string compared = mdsum::ComparedName(text);
    FUZZ_CHECK(mdsum::ComparedName(compared) == compared, "comparing twice changes a name");
    return 0;
}
