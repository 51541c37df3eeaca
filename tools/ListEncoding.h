// The encodings a digest list may be in: UTF-8, with or without a
// byte-order mark, and UTF-16LE with one (PowerShell 5.1's '>'). Lines are
// read and written as UTF-8 inside; these convert at the list's edge.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mdsum {

enum class ListEncoding { Utf8, Utf8Bom, Utf16Le };

// The encoding that a list's first bytes say, and how many of them are its
// byte-order mark. head must hold the first three bytes, or all of a
// shorter list.
ListEncoding DetectListEncoding(std::string_view head, std::size_t& bomLength);

// The byte-order mark that starts a list in the encoding ("" for plain UTF-8).
std::string_view ByteOrderMark(ListEncoding encoding);

// What the UTF-16LE decoder writes in place of what is not UTF-16: a byte
// that never occurs in UTF-8, so that a line holding it is known not to
// name anything (a replacement character would name another file).
constexpr char kUndecodable = '\xFF';

// UTF-16LE to UTF-8 in pieces of any size: a unit or a surrogate pair split
// between two pieces is joined. A surrogate without its other half becomes
// kUndecodable.
class Utf16LeDecoder {
public:
    // Appends the UTF-8 of bytes, keeping an unfinished unit or pair back.
    void Feed(std::string_view bytes, std::string& out);
    // Appends what is kept back, at the end of the list: a lone high
    // surrogate, or a last odd byte, which holds no unit, as kUndecodable.
    void Finish(std::string& out);

private:
    unsigned char odd_ = 0;
    bool hasOdd_ = false;
    unsigned high_ = 0;  // a high surrogate waiting for its low half; 0 when none
};

// text, which is UTF-8, in the encoding (without the byte-order mark);
// false when text is not valid UTF-8 and the encoding is UTF-16LE, which
// cannot carry such a name.
bool EncodeForList(std::string_view text, ListEncoding encoding, std::string& out);

}  // namespace mdsum
