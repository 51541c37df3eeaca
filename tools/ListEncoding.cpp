/*
 * Tells a list's encoding from its first bytes and converts text between UTF-8 and UTF-16LE.
 * Reading goes through the decoder, which joins bytes into 16-bit units and surrogate pairs into
 * code points, then writes UTF-8. An odd byte or a high surrogate left over stays in the decoder
 * from one Feed to the next, so Finish must follow the last piece. Writing keeps no state and
 * checks the UTF-8 strictly only on the way to UTF-16LE.
 */
#include "tools/ListEncoding.h"

namespace mdsum {
namespace {

// Does not check code: Feed hands it neither surrogates nor values above 0x10FFFF. Each byte after
// the lead carries six bits, so 0x20AC becomes E2 82 AC.
void AppendUtf8(unsigned code, std::string& out)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Low byte first, whatever the machine's own byte order; unit must be below 0x10000.
void AppendUnit(unsigned unit, std::string& out)
{
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>(unit >> 8);
}

// The next code point of UTF-8 text at i, moving i past it; false for a
// byte that does not start a well-formed sequence (overlong forms and
// surrogates included).
bool NextCodePoint(std::string_view text, std::size_t& i, unsigned& code)
{
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    if (lead < 0x80) {
        code = lead;
        ++i;
        return true;
    }
    // C0 and C1 could only start overlong forms, and F5 and above nothing up to 0x10FFFF, so these
    // are refused as lead bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return false;
    }
    if (text.size() - i < length)
        return false;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return false;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // min catches the overlong forms that the lead byte lets through: E0 80 80 decodes to 0, below
    // 0x800. F4 90 80 80 gives 0x110000, past the last code point.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    i += length;
    return true;
}

}  // namespace

ListEncoding DetectListEncoding(std::string_view head, std::size_t& bomLength)
{
    if (head.starts_with("\xEF\xBB\xBF")) {
        bomLength = 3;
        return ListEncoding::Utf8Bom;
    }
    if (head.starts_with("\xFF\xFE")) {
        bomLength = 2;
        return ListEncoding::Utf16Le;
    }
    bomLength = 0;
    return ListEncoding::Utf8;
}

std::string_view ByteOrderMark(ListEncoding encoding)
{
    switch (encoding) {
    case ListEncoding::Utf8Bom: return "\xEF\xBB\xBF";
    case ListEncoding::Utf16Le: return "\xFF\xFE";
    case ListEncoding::Utf8: break;
    }
    return {};
}

void Utf16LeDecoder::Feed(std::string_view bytes, std::string& out)
{
    std::size_t i = 0;
    while (i < bytes.size()) {
        unsigned unit = 0;
        if (hasOdd_) {
            unit = odd_ | (static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << 8);
            hasOdd_ = false;
            ++i;
        } else if (bytes.size() - i >= 2) {
            unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned>(static_cast<unsigned char>(bytes[i + 1])) << 8);
            i += 2;
        } else {
            odd_ = static_cast<unsigned char>(bytes[i]);
            hasOdd_ = true;
            break;
        }
        if (high_ != 0) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                AppendUtf8(0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00), out);
                high_ = 0;
                continue;
            }
            // This stands for the waiting high surrogate alone; the current unit is still judged
            // by itself below.
            out += kUndecodable;
            high_ = 0;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            high_ = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            out += kUndecodable;
        else
            AppendUtf8(unit, out);
    }
}

void Utf16LeDecoder::Finish(std::string& out)
{
    if (high_ != 0 || hasOdd_)
        out += kUndecodable;
    high_ = 0;
    hasOdd_ = false;
}

// On false, out still holds the units converted before the bad sequence. For the UTF-8 encodings
// the bytes are appended unchecked.
bool EncodeForList(std::string_view text, ListEncoding encoding, std::string& out)
{
    if (encoding != ListEncoding::Utf16Le) {
        out.append(text);
        return true;
    }
    for (std::size_t i = 0; i < text.size();) {
        unsigned code = 0;
        if (!NextCodePoint(text, i, code))
            return false;
        if (code >= 0x10000) {
            AppendUnit(0xD800 + ((code - 0x10000) >> 10), out);
            AppendUnit(0xDC00 + ((code - 0x10000) & 0x3FF), out);
        } else {
            AppendUnit(code, out);
        }
    }
    return true;
}

}  // namespace mdsum
