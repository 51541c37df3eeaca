// Hints to the optimiser, each a no-op in the generated code but ByteCopy's
// one byte move. The MD2 engine and the bench use them where the shape of a
// dependency chain matters more than anything the optimiser could prove about
// its values.
#pragma once

#include <cstdint>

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

// Returns the low byte of x, copied by one byte move into a register of its
// own, for a byte store of a value that also indexes the next table lookup:
// store the copy, which is off the dependency chain, not the index register,
// whose byte store can delay the lookup on cores that track partial
// registers. Without the asm the compiler would store the original
// register's low byte directly.
[[gnu::always_inline]] inline std::uint8_t ByteCopy(unsigned x) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    std::uint8_t y;
    asm("movb %b1, %0" : "=q"(y) : "q"(x));
    return y;
#else
    return static_cast<std::uint8_t>(x);
#endif
}

// As ByteCopy, but the copy never shares a register with x, even where x dies
// at the copy: GCC for i686 otherwise picks x's own register for both
// (`movb %al, %al`) and so stores the index register after all.
[[gnu::always_inline]] inline std::uint8_t ByteCopyApart(unsigned x) noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    std::uint8_t y;
    asm("movb %b1, %0" : "=&q"(y) : "q"(x));
    return y;
#else
    return static_cast<std::uint8_t>(x);
#endif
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
