// The list-line parser and the name escaping of mdsum. A digest line that
// mdsum writes, in either form, escaped or with -z, reads back as the name
// and digest it was written with; any line at all is read without a crash,
// and what it yields writes and reads back the same, also as a line of a
// list that mixes every algorithm; escaping undoes, and a
// quoted name holds only printable ASCII (the fuzzer runs in the C locale).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "service/Algorithms.h"
#include "tools/CheckLine.h"
#include "tools/Names.h"

namespace {

using mdsum::CheckLineParser;

bool IsDigest(const std::string& text, std::size_t length)
{
    if (text.size() != length)
        return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

// Reads a line as check mode does: with its newline, or for -z (which a
// check never reads) without its NUL.
bool ReadBack(CheckLineParser& parser, const std::string& line, bool zero, mdsum::ListedDigest& listed)
{
    if (zero) {
        FUZZ_CHECK(line.ends_with('\0'), "a -z line ends in NUL");
        return parser.Parse(std::string_view(line).substr(0, line.size() - 1), listed);
    }
    FUZZ_CHECK(line.ends_with('\n') && line.find('\n') == line.size() - 1, "one newline, at the end");
    return parser.Read(line, listed) == CheckLineParser::Line::Listed;
}

// Every registry algorithm as a list may mix them.
std::vector<mdsum::ListAlgorithm> AllAlgorithms()
{
    std::vector<mdsum::ListAlgorithm> all;
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
        all.push_back({row.Name, row.HexLength});
    return all;
}

// Writes (digest, name) in every form and reads each line back, twice on
// one parser so that the form remembered from the first line admits the
// next: with a parser of the one algorithm, and with one of every algorithm
// whose untagged lines are of another, which must still take a tagged line
// as of its own tag.
void RoundTrip(std::size_t index, const std::string& digest, const std::string& name)
{
    const CryptoAPI::TAlgorithmInfo& algorithm = CryptoAPI::Algorithms()[index];
    const std::vector<mdsum::ListAlgorithm> all = AllAlgorithms();
    for (int form = 0; form < 8; ++form) {
        const bool tag = (form & 1) != 0, binary = (form & 2) != 0 && !tag, zero = (form & 4) != 0;
        const std::string line = mdsum::FormatLine(algorithm.Name, digest, name, tag, binary, zero);
        CheckLineParser one(algorithm.Name, algorithm.HexLength);
        CheckLineParser mixed(all, tag ? (index + 1) % all.size() : index);
        for (CheckLineParser* parser : {&one, &mixed}) {
            for (int pass = 0; pass < 2; ++pass) {
                mdsum::ListedDigest listed;
                FUZZ_CHECK(ReadBack(*parser, line, zero, listed), "form %d pass %d: not read back (%zu bytes)", form,
                           pass, line.size());
                FUZZ_CHECK(listed.name == name, "form %d: name of %zu bytes read back as %zu bytes", form,
                           name.size(), listed.name.size());
                FUZZ_CHECK(listed.digest == digest, "form %d: digest changed", form);
                FUZZ_CHECK(parser == &one || listed.algorithm == index, "form %d: read as algorithm %zu, not %zu",
                           form, listed.algorithm, index);
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider in(data, size);
    const auto algorithms = CryptoAPI::Algorithms();
    const std::size_t index = in.ConsumeIntegralInRange<std::size_t>(0, algorithms.size() - 1);
    const CryptoAPI::TAlgorithmInfo& algorithm = algorithms[index];
    static constexpr char kHex[] = "0123456789abcdefABCDEF";
    std::string digest(algorithm.HexLength, '0');
    for (char& c : digest)
        c = kHex[in.ConsumeIntegralInRange<std::size_t>(0, sizeof kHex - 2)];
    const std::string text = in.ConsumeRemainingBytesAsString();

    // The input as a name: a path holds no NUL, and is never empty.
    std::string name = text;
    for (char& c : name)
        c = c == '\0' ? '\x01' : c;
    if (!name.empty())
        RoundTrip(index, digest, name);

    std::string unescaped;
    FUZZ_CHECK(mdsum::UnescapeName(mdsum::EscapeName(name), unescaped) && unescaped == name, "escape undone");
    for (const char c : mdsum::QuoteName(text))
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, "quoted name holds byte 0x%02x", static_cast<unsigned char>(c));

    // The input as a list line: whatever it yields is a digest of the right
    // length and a name that a path can be, which writes and reads back.
    CheckLineParser parser(algorithm.Name, algorithm.HexLength);
    mdsum::ListedDigest listed;
    if (parser.Read(text, listed) == CheckLineParser::Line::Listed) {
        FUZZ_CHECK(IsDigest(listed.digest, algorithm.HexLength), "digest of %zu characters", listed.digest.size());
        FUZZ_CHECK(listed.name.find('\0') == std::string::npos, "a name with a NUL");
        if (!listed.name.empty())
            RoundTrip(index, listed.digest, listed.name);
    }
    // As a line of a mixed list: a digest of the length of the algorithm it
    // is read as, which writes and reads back as that algorithm's.
    const std::vector<mdsum::ListAlgorithm> all = AllAlgorithms();
    CheckLineParser mixed(all, index);
    if (mixed.Read(text, listed) == CheckLineParser::Line::Listed) {
        FUZZ_CHECK(listed.algorithm < all.size(), "algorithm %zu", listed.algorithm);
        FUZZ_CHECK(IsDigest(listed.digest, all[listed.algorithm].hexLength), "digest of %zu characters for %s",
                   listed.digest.size(), algorithms[listed.algorithm].Name);
        if (!listed.name.empty())
            RoundTrip(listed.algorithm, listed.digest, listed.name);
    }
    return 0;
}
