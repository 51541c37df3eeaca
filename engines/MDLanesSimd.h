// The MD4 and MD5 lane kernels written once over a vector of 32-bit words.
// Each level's source (MDLanesSSE2.cpp, MDLanesAVX2.cpp, MDLanesAVX512.cpp) includes this with
// its own flags and instantiates the kernels with its own vector type, so
// everything here has internal linkage: no copy compiled for one level can
// stand in for another's at link time. For the same reason this header
// includes nothing with inline functions of external linkage.
//
// A vector type V provides
//   T                 the register type, W lanes of 32 bits
//   Add, And, Or, Xor, AndNot(a, b) = ~a & b, Set1(word)
//   HasTernary        true if Ternary<Imm>(b, c, d) computes any boolean
//                     function of three words in one instruction, Imm its
//                     truth table over b = 0xF0, c = 0xCC, d = 0xAA
//   RotL<S>(x)        rotate each lane left by S
//   Load(p), Store(p, x)     W words, unaligned
//   LoadBlocks(p, X)  word i of the 64-byte block at p[j] into lane j of X[i]
//
// Up to G groups of W lanes run interleaved: every step is issued for all
// groups before the next one, so that independent chains fill the vector
// units while each one waits for its previous step (every step is a chain
// of dependent operations, so one group alone leaves most units idle). A
// call runs only as many groups as its active lanes fill (SimdLanesUpdate).
//
// What differs between MD4 and MD5 is a step policy, TMD4Steps or TMD5Steps:
//   Rounds<V, G>(A, B, C, D, X)   the rounds of one block for every group,
//                                 before the chaining values are added back
//   Portable                      the algorithm's portable kernel, which
//                                 takes calls with too few lanes
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/LaneKernels.h"  // the portable kernels
#include "engines/MD.h"

namespace MD {
namespace {

// What inactive lanes read: they compute on it and their result is dropped.
alignas(64) constexpr std::uint8_t kIdleBlock[64] = {};

template <class V, unsigned G>
struct TLaneState {
    static constexpr unsigned W = V::W;
    static constexpr unsigned L = W * G;
    using T = typename V::T;

    const std::uint8_t* Next[L];
    std::size_t Stride[L];
    T A[G], B[G], C[G], D[G];

    // Gathers the chaining values of ctx[0..k) into lanes; lanes from k on
    // start from zeros and read kIdleBlock without advancing.
    TLaneState(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k) noexcept
    {
        std::uint32_t words[4][L] = {};
        for (unsigned l = 0; l < L; ++l) {
            const bool on = l < k;
            Next[l] = on ? data[l] : kIdleBlock;
            Stride[l] = on ? 64 : 0;
            for (unsigned w = 0; on && w < 4; ++w)
                words[w][l] = ctx[l]->State[w];
        }
        for (unsigned g = 0; g < G; ++g) {
            A[g] = V::Load(&words[0][g * W]);
            B[g] = V::Load(&words[1][g * W]);
            C[g] = V::Load(&words[2][g * W]);
            D[g] = V::Load(&words[3][g * W]);
        }
    }

    // Message words of the next block of every lane, lane-major to word-major.
    void LoadBlocks(T (&X)[G][16]) noexcept
    {
        for (unsigned g = 0; g < G; ++g)
            V::LoadBlocks(&Next[g * W], X[g]);
        for (unsigned l = 0; l < L; ++l)
            Next[l] += Stride[l];
    }

    // Scatters the chaining values back and adds 512 bits per block to each
    // active lane's 64-bit count, carrying into the high half as MDUpdate does.
    void Finish(TMDContext* const ctx[], unsigned k, std::uint32_t blocks) noexcept
    {
        std::uint32_t words[4][L];
        for (unsigned g = 0; g < G; ++g) {
            V::Store(&words[0][g * W], A[g]);
            V::Store(&words[1][g * W], B[g]);
            V::Store(&words[2][g * W], C[g]);
            V::Store(&words[3][g * W], D[g]);
        }
        const std::uint64_t bits = static_cast<std::uint64_t>(blocks) << 9;
        for (unsigned l = 0; l < k; ++l) {
            TMDContext& c = *ctx[l];
            for (unsigned w = 0; w < 4; ++w)
                c.State[w] = words[w][l];
            const std::uint64_t count = ((static_cast<std::uint64_t>(c.Count[1]) << 32) | c.Count[0]) + bits;
            c.Count[0] = static_cast<std::uint32_t>(count);
            c.Count[1] = static_cast<std::uint32_t>(count >> 32);
        }
    }
};

// The sum of the step's terms that do not wait on the previous step, kept
// whole: without this the compiler may reassociate the adds so that the
// boolean function's result, the one term that waits, meets two of them in
// turn, one more operation on the chain that bounds every step.
template <class V>
inline typename V::T Early(typename V::T x) noexcept
{
    asm("" : "+x"(x));
    return x;
}

// ---- MD5 ------------------------------------------------------------------

// One MD5 step for every group: a = b + RotL(a + f(b, c, d) + X[i] + ac, S).
// f is 0 = F, 1 = G, 2 = H, 3 = I, each in three operations or fewer; the
// sums that do not wait on b go first.
template <class V, unsigned G, unsigned Fn, int S>
inline void MD5Step(typename V::T (&a)[G], const typename V::T (&b)[G], const typename V::T (&c)[G],
                    const typename V::T (&d)[G], const typename V::T (&X)[G][16], unsigned i,
                    std::uint32_t ac) noexcept
{
    const typename V::T k = V::Set1(ac);
    for (unsigned g = 0; g < G; ++g) {
        typename V::T f;
        if constexpr (V::HasTernary)
            f = V::template Ternary<Fn == 0 ? 0xCA : Fn == 1 ? 0xE4 : Fn == 2 ? 0x96 : 0x39>(b[g], c[g], d[g]);
        else if constexpr (Fn == 0)
            f = V::Xor(d[g], V::And(b[g], V::Xor(c[g], d[g])));  // (b & c) | (~b & d)
        else if constexpr (Fn == 1)
            f = V::Or(V::And(b[g], d[g]), V::AndNot(d[g], c[g]));  // (b & d) | (c & ~d)
        else if constexpr (Fn == 2)
            f = V::Xor(b[g], V::Xor(c[g], d[g]));
        else
            f = V::Xor(c[g], V::Or(b[g], V::Xor(d[g], V::Set1(0xFFFFFFFF))));  // c ^ (b | ~d)
        const typename V::T t = V::Add(Early<V>(V::Add(a[g], V::Add(X[g][i], k))), f);
        a[g] = V::Add(b[g], V::template RotL<S>(t));
    }
}

struct TMD5Steps {
    static constexpr auto Portable = MD5LanesPortable;

    template <class V, unsigned G>
    static void Rounds(typename V::T (&A)[G], typename V::T (&B)[G], typename V::T (&C)[G], typename V::T (&D)[G],
                       const typename V::T (&X)[G][16]) noexcept
    {
        // Round 1
        MD5Step<V, G, 0,  7>(A, B, C, D, X,  0, 0xD76AA478);
        MD5Step<V, G, 0, 12>(D, A, B, C, X,  1, 0xE8C7B756);
        MD5Step<V, G, 0, 17>(C, D, A, B, X,  2, 0x242070DB);
        MD5Step<V, G, 0, 22>(B, C, D, A, X,  3, 0xC1BDCEEE);
        MD5Step<V, G, 0,  7>(A, B, C, D, X,  4, 0xF57C0FAF);
        MD5Step<V, G, 0, 12>(D, A, B, C, X,  5, 0x4787C62A);
        MD5Step<V, G, 0, 17>(C, D, A, B, X,  6, 0xA8304613);
        MD5Step<V, G, 0, 22>(B, C, D, A, X,  7, 0xFD469501);
        MD5Step<V, G, 0,  7>(A, B, C, D, X,  8, 0x698098D8);
        MD5Step<V, G, 0, 12>(D, A, B, C, X,  9, 0x8B44F7AF);
        MD5Step<V, G, 0, 17>(C, D, A, B, X, 10, 0xFFFF5BB1);
        MD5Step<V, G, 0, 22>(B, C, D, A, X, 11, 0x895CD7BE);
        MD5Step<V, G, 0,  7>(A, B, C, D, X, 12, 0x6B901122);
        MD5Step<V, G, 0, 12>(D, A, B, C, X, 13, 0xFD987193);
        MD5Step<V, G, 0, 17>(C, D, A, B, X, 14, 0xA679438E);
        MD5Step<V, G, 0, 22>(B, C, D, A, X, 15, 0x49B40821);

        // Round 2
        MD5Step<V, G, 1,  5>(A, B, C, D, X,  1, 0xF61E2562);
        MD5Step<V, G, 1,  9>(D, A, B, C, X,  6, 0xC040B340);
        MD5Step<V, G, 1, 14>(C, D, A, B, X, 11, 0x265E5A51);
        MD5Step<V, G, 1, 20>(B, C, D, A, X,  0, 0xE9B6C7AA);
        MD5Step<V, G, 1,  5>(A, B, C, D, X,  5, 0xD62F105D);
        MD5Step<V, G, 1,  9>(D, A, B, C, X, 10, 0x02441453);
        MD5Step<V, G, 1, 14>(C, D, A, B, X, 15, 0xD8A1E681);
        MD5Step<V, G, 1, 20>(B, C, D, A, X,  4, 0xE7D3FBC8);
        MD5Step<V, G, 1,  5>(A, B, C, D, X,  9, 0x21E1CDE6);
        MD5Step<V, G, 1,  9>(D, A, B, C, X, 14, 0xC33707D6);
        MD5Step<V, G, 1, 14>(C, D, A, B, X,  3, 0xF4D50D87);
        MD5Step<V, G, 1, 20>(B, C, D, A, X,  8, 0x455A14ED);
        MD5Step<V, G, 1,  5>(A, B, C, D, X, 13, 0xA9E3E905);
        MD5Step<V, G, 1,  9>(D, A, B, C, X,  2, 0xFCEFA3F8);
        MD5Step<V, G, 1, 14>(C, D, A, B, X,  7, 0x676F02D9);
        MD5Step<V, G, 1, 20>(B, C, D, A, X, 12, 0x8D2A4C8A);

        // Round 3
        MD5Step<V, G, 2,  4>(A, B, C, D, X,  5, 0xFFFA3942);
        MD5Step<V, G, 2, 11>(D, A, B, C, X,  8, 0x8771F681);
        MD5Step<V, G, 2, 16>(C, D, A, B, X, 11, 0x6D9D6122);
        MD5Step<V, G, 2, 23>(B, C, D, A, X, 14, 0xFDE5380C);
        MD5Step<V, G, 2,  4>(A, B, C, D, X,  1, 0xA4BEEA44);
        MD5Step<V, G, 2, 11>(D, A, B, C, X,  4, 0x4BDECFA9);
        MD5Step<V, G, 2, 16>(C, D, A, B, X,  7, 0xF6BB4B60);
        MD5Step<V, G, 2, 23>(B, C, D, A, X, 10, 0xBEBFBC70);
        MD5Step<V, G, 2,  4>(A, B, C, D, X, 13, 0x289B7EC6);
        MD5Step<V, G, 2, 11>(D, A, B, C, X,  0, 0xEAA127FA);
        MD5Step<V, G, 2, 16>(C, D, A, B, X,  3, 0xD4EF3085);
        MD5Step<V, G, 2, 23>(B, C, D, A, X,  6, 0x04881D05);
        MD5Step<V, G, 2,  4>(A, B, C, D, X,  9, 0xD9D4D039);
        MD5Step<V, G, 2, 11>(D, A, B, C, X, 12, 0xE6DB99E5);
        MD5Step<V, G, 2, 16>(C, D, A, B, X, 15, 0x1FA27CF8);
        MD5Step<V, G, 2, 23>(B, C, D, A, X,  2, 0xC4AC5665);

        // Round 4
        MD5Step<V, G, 3,  6>(A, B, C, D, X,  0, 0xF4292244);
        MD5Step<V, G, 3, 10>(D, A, B, C, X,  7, 0x432AFF97);
        MD5Step<V, G, 3, 15>(C, D, A, B, X, 14, 0xAB9423A7);
        MD5Step<V, G, 3, 21>(B, C, D, A, X,  5, 0xFC93A039);
        MD5Step<V, G, 3,  6>(A, B, C, D, X, 12, 0x655B59C3);
        MD5Step<V, G, 3, 10>(D, A, B, C, X,  3, 0x8F0CCC92);
        MD5Step<V, G, 3, 15>(C, D, A, B, X, 10, 0xFFEFF47D);
        MD5Step<V, G, 3, 21>(B, C, D, A, X,  1, 0x85845DD1);
        MD5Step<V, G, 3,  6>(A, B, C, D, X,  8, 0x6FA87E4F);
        MD5Step<V, G, 3, 10>(D, A, B, C, X, 15, 0xFE2CE6E0);
        MD5Step<V, G, 3, 15>(C, D, A, B, X,  6, 0xA3014314);
        MD5Step<V, G, 3, 21>(B, C, D, A, X, 13, 0x4E0811A1);
        MD5Step<V, G, 3,  6>(A, B, C, D, X,  4, 0xF7537E82);
        MD5Step<V, G, 3, 10>(D, A, B, C, X, 11, 0xBD3AF235);
        MD5Step<V, G, 3, 15>(C, D, A, B, X,  2, 0x2AD7D2BB);
        MD5Step<V, G, 3, 21>(B, C, D, A, X,  9, 0xEB86D391);
    }
};

// ---- MD4 ------------------------------------------------------------------

// One MD4 step for every group: a = RotL(a + f(b, c, d) + X[i] + ac, S), f
// is 0 = F (ac 0), 1 = the majority (b & c) | (b & d) | (c & d), 2 = H.
template <class V, unsigned G, unsigned Fn, int S>
inline void MD4Step(typename V::T (&a)[G], const typename V::T (&b)[G], const typename V::T (&c)[G],
                    const typename V::T (&d)[G], const typename V::T (&X)[G][16], unsigned i) noexcept
{
    constexpr std::uint32_t ac = Fn == 0 ? 0 : Fn == 1 ? 0x5A827999 : 0x6ED9EBA1;
    for (unsigned g = 0; g < G; ++g) {
        typename V::T f;
        if constexpr (V::HasTernary)
            f = V::template Ternary<Fn == 0 ? 0xCA : Fn == 1 ? 0xE8 : 0x96>(b[g], c[g], d[g]);
        else if constexpr (Fn == 0)
            f = V::Xor(d[g], V::And(b[g], V::Xor(c[g], d[g])));
        else if constexpr (Fn == 1)
            f = V::Or(V::And(b[g], V::Or(c[g], d[g])), V::And(c[g], d[g]));
        else
            f = V::Xor(b[g], V::Xor(c[g], d[g]));
        typename V::T t;
        if constexpr (ac == 0)
            t = V::Add(Early<V>(V::Add(a[g], X[g][i])), f);
        else
            t = V::Add(Early<V>(V::Add(a[g], V::Add(X[g][i], V::Set1(ac)))), f);
        a[g] = V::template RotL<S>(t);
    }
}

struct TMD4Steps {
    static constexpr auto Portable = MD4LanesPortable;

    template <class V, unsigned G>
    static void Rounds(typename V::T (&A)[G], typename V::T (&B)[G], typename V::T (&C)[G], typename V::T (&D)[G],
                       const typename V::T (&X)[G][16]) noexcept
    {
        // Round 1
        for (unsigned i = 0; i < 16; i += 4) {
            MD4Step<V, G, 0,  3>(A, B, C, D, X, i + 0);
            MD4Step<V, G, 0,  7>(D, A, B, C, X, i + 1);
            MD4Step<V, G, 0, 11>(C, D, A, B, X, i + 2);
            MD4Step<V, G, 0, 19>(B, C, D, A, X, i + 3);
        }
        // Round 2: words i, i + 4, i + 8, i + 12
        for (unsigned i = 0; i < 4; ++i) {
            MD4Step<V, G, 1,  3>(A, B, C, D, X, i + 0);
            MD4Step<V, G, 1,  5>(D, A, B, C, X, i + 4);
            MD4Step<V, G, 1,  9>(C, D, A, B, X, i + 8);
            MD4Step<V, G, 1, 13>(B, C, D, A, X, i + 12);
        }
        // Round 3: words 0, 8, 4, 12, then 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15
        constexpr unsigned kRound3[4] = {0, 2, 1, 3};
        for (unsigned i : kRound3) {
            MD4Step<V, G, 2,  3>(A, B, C, D, X, i + 0);
            MD4Step<V, G, 2,  9>(D, A, B, C, X, i + 8);
            MD4Step<V, G, 2, 11>(C, D, A, B, X, i + 4);
            MD4Step<V, G, 2, 15>(B, C, D, A, X, i + 12);
        }
    }
};

// ---- entry ------------------------------------------------------------------

// Every block of k lanes through the step policy's rounds, G groups at once.
template <class V, unsigned G, class TSteps>
void MDLanesUpdate(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                   std::uint32_t blocks) noexcept
{
    if (k == 0 || blocks == 0)
        return;
    TLaneState<V, G> s(ctx, data, k);
    auto& A = s.A;
    auto& B = s.B;
    auto& C = s.C;
    auto& D = s.D;
    for (std::uint32_t n = 0; n < blocks; ++n) {
        typename V::T X[G][16];
        s.LoadBlocks(X);
        typename V::T AA[G], BB[G], CC[G], DD[G];
        for (unsigned g = 0; g < G; ++g) {
            AA[g] = A[g];
            BB[g] = B[g];
            CC[g] = C[g];
            DD[g] = D[g];
        }
        TSteps::template Rounds<V, G>(A, B, C, D, X);
        for (unsigned g = 0; g < G; ++g) {
            A[g] = V::Add(A[g], AA[g]);
            B[g] = V::Add(B[g], BB[g]);
            C[g] = V::Add(C[g], CC[g]);
            D[g] = V::Add(D[g], DD[g]);
        }
    }
    s.Finish(ctx, k, blocks);
}

// The kernel of up to G groups: runs the fewest groups that hold k lanes, so
// that a call with few active lanes costs no more than they need. Below
// MinLanes lanes even one group costs more than the single stream takes for
// them one after the other (see Lanes.h): they go that way.
template <class V, unsigned G, class TSteps, unsigned MinLanes>
void SimdLanesUpdate(TMDContext* const ctx[], const std::uint8_t* const data[], unsigned k,
                     std::uint32_t blocks) noexcept
{
    if (k < MinLanes) {
        TSteps::Portable(ctx, data, k, blocks);
        return;
    }
    if constexpr (G > 1) {
        if (k <= (G - 1) * V::W)
            return SimdLanesUpdate<V, G - 1, TSteps, 0>(ctx, data, k, blocks);
    }
    MDLanesUpdate<V, G, TSteps>(ctx, data, k, blocks);
}

}  // namespace
}  // namespace MD
