// MD5 compression function, RFC 1321 section 3.4, over a run of consecutive
// blocks. Constants T[i] are written at the 64 steps.
#include "engines/CryptoUtils.h"
#include "engines/MDInternal.h"
#include "engines/MDFunctions.h"

namespace MD {
namespace {

using CryptoUtils::RotL;

// MD5's own G, (x and z) or (y and not z); F and H are shared with MD4. The
// two terms never share a set bit, so their sum is their OR, and as a sum the
// step can add the term in y before x is known.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    // Here z is the selector: where its bit is 1 the result takes x, where it is 0 it takes y.
    // With x = 1100, y = 0110 and z = 1010 in binary, the terms are 1000 and 0100, giving 1100.
    return (x & z) + (y & ~z);
}

// Where a bit of z is 1 the result is x ^ y; where it is 0 the OR is 1 whatever x holds, so the
// result is the complement of y.
constexpr std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return y ^ (x | ~z);
}

// One step of round 1. Only a is written; sums wrap modulo 2^32, which the algorithm relies on.
// The inner parentheses group the terms that do not depend on b, the word the previous step wrote.
// Unlike an MD4 step, b is added after the rotation.
inline void FF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s, std::uint32_t ac) noexcept
{
    a = b + RotL(F(b, c, d) + (a + x + ac), s);
}

inline void GG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s, std::uint32_t ac) noexcept
{
    a = b + RotL(G(b, c, d) + (a + x + ac), s);
}

inline void HH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s, std::uint32_t ac) noexcept
{
    a = b + RotL(H(b, c, d) + (a + x + ac), s);
}

inline void II(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s, std::uint32_t ac) noexcept
{
    a = b + RotL(I(b, c, d) + (a + x + ac), s);
}

}  // namespace

// The caller must supply count * 64 readable bytes and do the padding itself. A count of 0 reads
// nothing and leaves the state values as they were.
void MD5Transform(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept
{
    std::uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    for (; count != 0; --count, blocks += 64) {
        // Kept because the 64 steps overwrite all four words and the block's result needs the
        // values it started from.
        const std::uint32_t AA = A, BB = B, CC = C, DD = D;
        std::uint32_t X[16];
        Decode(X, blocks, 64);

        // Round 1
        FF(A, B, C, D, X[ 0],  7, 0xD76AA478);
        // The arguments rotate instead of the values: this step writes D and reads the A just
        // computed, so the steps cannot be reordered.
        FF(D, A, B, C, X[ 1], 12, 0xE8C7B756);
        FF(C, D, A, B, X[ 2], 17, 0x242070DB);
        FF(B, C, D, A, X[ 3], 22, 0xC1BDCEEE);
        FF(A, B, C, D, X[ 4],  7, 0xF57C0FAF);
        FF(D, A, B, C, X[ 5], 12, 0x4787C62A);
        FF(C, D, A, B, X[ 6], 17, 0xA8304613);
        FF(B, C, D, A, X[ 7], 22, 0xFD469501);
        FF(A, B, C, D, X[ 8],  7, 0x698098D8);
        FF(D, A, B, C, X[ 9], 12, 0x8B44F7AF);
        FF(C, D, A, B, X[10], 17, 0xFFFF5BB1);
        FF(B, C, D, A, X[11], 22, 0x895CD7BE);
        FF(A, B, C, D, X[12],  7, 0x6B901122);
        FF(D, A, B, C, X[13], 12, 0xFD987193);
        FF(C, D, A, B, X[14], 17, 0xA679438E);
        FF(B, C, D, A, X[15], 22, 0x49B40821);

        // Round 2
        GG(A, B, C, D, X[ 1],  5, 0xF61E2562);
        // Word indexes start at 1 and advance by 5 modulo 16: 1, 6, 11, then 16 wraps to 0.
        GG(D, A, B, C, X[ 6],  9, 0xC040B340);
        GG(C, D, A, B, X[11], 14, 0x265E5A51);
        GG(B, C, D, A, X[ 0], 20, 0xE9B6C7AA);
        GG(A, B, C, D, X[ 5],  5, 0xD62F105D);
        GG(D, A, B, C, X[10],  9, 0x02441453);
        GG(C, D, A, B, X[15], 14, 0xD8A1E681);
        GG(B, C, D, A, X[ 4], 20, 0xE7D3FBC8);
        GG(A, B, C, D, X[ 9],  5, 0x21E1CDE6);
        GG(D, A, B, C, X[14],  9, 0xC33707D6);
        GG(C, D, A, B, X[ 3], 14, 0xF4D50D87);
        GG(B, C, D, A, X[ 8], 20, 0x455A14ED);
        GG(A, B, C, D, X[13],  5, 0xA9E3E905);
        GG(D, A, B, C, X[ 2],  9, 0xFCEFA3F8);
        GG(C, D, A, B, X[ 7], 14, 0x676F02D9);
        GG(B, C, D, A, X[12], 20, 0x8D2A4C8A);

        // Round 3
        HH(A, B, C, D, X[ 5],  4, 0xFFFA3942);
        // Indexes start at 5 and advance by 3 modulo 16: 5, 8, 11, 14, then 17 wraps to 1.
        HH(D, A, B, C, X[ 8], 11, 0x8771F681);
        HH(C, D, A, B, X[11], 16, 0x6D9D6122);
        HH(B, C, D, A, X[14], 23, 0xFDE5380C);
        HH(A, B, C, D, X[ 1],  4, 0xA4BEEA44);
        HH(D, A, B, C, X[ 4], 11, 0x4BDECFA9);
        HH(C, D, A, B, X[ 7], 16, 0xF6BB4B60);
        HH(B, C, D, A, X[10], 23, 0xBEBFBC70);
        HH(A, B, C, D, X[13],  4, 0x289B7EC6);
        HH(D, A, B, C, X[ 0], 11, 0xEAA127FA);
        HH(C, D, A, B, X[ 3], 16, 0xD4EF3085);
        HH(B, C, D, A, X[ 6], 23, 0x04881D05);
        HH(A, B, C, D, X[ 9],  4, 0xD9D4D039);
        HH(D, A, B, C, X[12], 11, 0xE6DB99E5);
        HH(C, D, A, B, X[15], 16, 0x1FA27CF8);
        HH(B, C, D, A, X[ 2], 23, 0xC4AC5665);

        // Round 4
        II(A, B, C, D, X[ 0],  6, 0xF4292244);
        // Indexes start at 0 and advance by 7 modulo 16: 0, 7, 14, then 21 wraps to 5.
        II(D, A, B, C, X[ 7], 10, 0x432AFF97);
        II(C, D, A, B, X[14], 15, 0xAB9423A7);
        II(B, C, D, A, X[ 5], 21, 0xFC93A039);
        II(A, B, C, D, X[12],  6, 0x655B59C3);
        II(D, A, B, C, X[ 3], 10, 0x8F0CCC92);
        II(C, D, A, B, X[10], 15, 0xFFEFF47D);
        II(B, C, D, A, X[ 1], 21, 0x85845DD1);
        II(A, B, C, D, X[ 8],  6, 0x6FA87E4F);
        II(D, A, B, C, X[15], 10, 0xFE2CE6E0);
        II(C, D, A, B, X[ 6], 15, 0xA3014314);
        II(B, C, D, A, X[13], 21, 0x4E0811A1);
        II(A, B, C, D, X[ 4],  6, 0xF7537E82);
        II(D, A, B, C, X[11], 10, 0xBD3AF235);
        II(C, D, A, B, X[ 2], 15, 0x2AD7D2BB);
        II(B, C, D, A, X[ 9], 21, 0xEB86D391);

        // These sums are the chaining value that the next block starts from, so blocks must be
        // processed in message order.
        A += AA;
        B += BB;
        C += CC;
        D += DD;
    }
    // The state is stored once, after the last block; until then the caller's array still holds
    // the old values.
    state[0] = A;
    state[1] = B;
    state[2] = C;
    state[3] = D;
}

}  // namespace MD
