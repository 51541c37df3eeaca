// Hints to the optimiser, each a no-op in the generated code. The MD2 engine
// and the bench use them where the shape of a dependency chain matters more
// than anything the optimiser could prove about its values.
#pragma once

namespace MD {

// Returns x unchanged, but the optimiser can no longer see what the value is
// or where it came from: an empty asm that claims to rewrite the register. No
// instruction is emitted. It stops the compiler from narrowing, re-deriving or
// hoisting a value, so that the arithmetic written is the arithmetic run.
template <typename T>
[[gnu::always_inline]] inline T ValueBarrier(T x) noexcept
{
#if defined(__GNUC__)
    asm("" : "+r"(x));
#endif
    return x;
}

}  // namespace MD

// Keeps a function out of line, whatever its callers' inlining budget.
#if defined(__GNUC__)
#define MD_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define MD_NOINLINE __declspec(noinline)
#else
#define MD_NOINLINE
#endif

// Asks GCC to unroll the loop that follows n times (clang and others unroll
// by their own measure).
#if defined(__GNUC__) && !defined(__clang__)
#define MD_PRAGMA(text) _Pragma(#text)
#define MD_UNROLL(n) MD_PRAGMA(GCC unroll n)
#else
#define MD_UNROLL(n)
#endif
