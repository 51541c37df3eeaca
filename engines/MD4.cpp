// MD4 compression function, RFC 1320 section 3.4, over a run of consecutive blocks.
#include "engines/CryptoUtils.h"
#include "engines/MDInternal.h"
#include "engines/MDFunctions.h"

namespace MD {
namespace {

using CryptoUtils::RotL;

// MD4's majority function (MD5 has a G of its own), (x and y) or (x and z) or
// (y and z): y where y and z agree, x where they differ. The two terms never
// share a set bit, so their sum is their OR, and as a sum the step can add the
// term in y and z before x is known: one operation waits on x.
constexpr std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept
{
    return (x & (y ^ z)) + (y & z);
}

inline void FF(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s) noexcept
{
    a = RotL(F(b, c, d) + (a + x), s);
}

inline void GG(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s) noexcept
{
    a = RotL(G(b, c, d) + (a + x + 0x5A827999), s);
}

inline void HH(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t x, std::uint8_t s) noexcept
{
    a = RotL(H(b, c, d) + (a + x + 0x6ED9EBA1), s);
}

}  // namespace

void MD4Transform(std::uint32_t state[4], const std::uint8_t* blocks, std::size_t count) noexcept
{
    std::uint32_t A = state[0], B = state[1], C = state[2], D = state[3];
    for (; count != 0; --count, blocks += 64) {
        const std::uint32_t AA = A, BB = B, CC = C, DD = D;
        std::uint32_t X[16];
        Decode(X, blocks, 64);

        // Round 1
        FF(A, B, C, D, X[ 0],  3);
        FF(D, A, B, C, X[ 1],  7);
        FF(C, D, A, B, X[ 2], 11);
        FF(B, C, D, A, X[ 3], 19);
        FF(A, B, C, D, X[ 4],  3);
        FF(D, A, B, C, X[ 5],  7);
        FF(C, D, A, B, X[ 6], 11);
        FF(B, C, D, A, X[ 7], 19);
        FF(A, B, C, D, X[ 8],  3);
        FF(D, A, B, C, X[ 9],  7);
        FF(C, D, A, B, X[10], 11);
        FF(B, C, D, A, X[11], 19);
        FF(A, B, C, D, X[12],  3);
        FF(D, A, B, C, X[13],  7);
        FF(C, D, A, B, X[14], 11);
        FF(B, C, D, A, X[15], 19);

        // Round 2
        GG(A, B, C, D, X[ 0],  3);
        GG(D, A, B, C, X[ 4],  5);
        GG(C, D, A, B, X[ 8],  9);
        GG(B, C, D, A, X[12], 13);
        GG(A, B, C, D, X[ 1],  3);
        GG(D, A, B, C, X[ 5],  5);
        GG(C, D, A, B, X[ 9],  9);
        GG(B, C, D, A, X[13], 13);
        GG(A, B, C, D, X[ 2],  3);
        GG(D, A, B, C, X[ 6],  5);
        GG(C, D, A, B, X[10],  9);
        GG(B, C, D, A, X[14], 13);
        GG(A, B, C, D, X[ 3],  3);
        GG(D, A, B, C, X[ 7],  5);
        GG(C, D, A, B, X[11],  9);
        GG(B, C, D, A, X[15], 13);

        // Round 3
        HH(A, B, C, D, X[ 0],  3);
        HH(D, A, B, C, X[ 8],  9);
        HH(C, D, A, B, X[ 4], 11);
        HH(B, C, D, A, X[12], 15);
        HH(A, B, C, D, X[ 2],  3);
        HH(D, A, B, C, X[10],  9);
        HH(C, D, A, B, X[ 6], 11);
        HH(B, C, D, A, X[14], 15);
        HH(A, B, C, D, X[ 1],  3);
        HH(D, A, B, C, X[ 9],  9);
        HH(C, D, A, B, X[ 5], 11);
        HH(B, C, D, A, X[13], 15);
        HH(A, B, C, D, X[ 3],  3);
        HH(D, A, B, C, X[11],  9);
        HH(C, D, A, B, X[ 7], 11);
        HH(B, C, D, A, X[15], 15);

        A += AA;
        B += BB;
        C += CC;
        D += DD;
    }
    state[0] = A;
    state[1] = B;
    state[2] = C;
    state[3] = D;
}

}  // namespace MD
