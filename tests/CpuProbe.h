// What this processor and operating system run, asked of cpuid and xgetbv
// here, independently of the engines' detection (which asks the compiler's
// __builtin_cpu_supports): a fault in that detection, or in what the library
// makes of it, shows as a difference from this probe.
#pragma once

#include <cstdint>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define TESTSUPPORT_CPU_X86 1
#endif

namespace testsupport {

struct TCpuProbe {
    bool Sse2 = false;
    bool Ssse3 = false;
    bool Sse41 = false;
    bool Avx2 = false;    // with the ymm state saved by the system
    bool Avx512 = false;  // F, BW and VL, with the zmm state saved
    bool Vbmi = false;    // AVX-512 VBMI, with Avx512
};

inline TCpuProbe ProbeCpu()
{
    TCpuProbe p;
#ifdef TESTSUPPORT_CPU_X86
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0)
        return p;
    p.Sse2 = (d >> 26 & 1) != 0;
    p.Ssse3 = (c >> 9 & 1) != 0;
    p.Sse41 = (c >> 19 & 1) != 0;
    const bool osxsave = (c >> 27 & 1) != 0;
    const bool avx = (c >> 28 & 1) != 0;
    std::uint64_t xcr0 = 0;
    if (osxsave) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        xcr0 = static_cast<std::uint64_t>(hi) << 32 | lo;
    }
    const bool ymm = (xcr0 & 0x6) == 0x6;     // SSE and AVX state
    const bool zmm = (xcr0 & 0xE6) == 0xE6;   // and opmask, ZMM0-15 high halves, ZMM16-31
    unsigned b7 = 0, c7 = 0;
    if (__get_cpuid_max(0, nullptr) >= 7) {
        unsigned a7 = 0, d7 = 0;
        __cpuid_count(7, 0, a7, b7, c7, d7);
    }
    p.Avx2 = avx && ymm && (b7 >> 5 & 1) != 0;
    p.Avx512 = p.Avx2 && zmm && (b7 >> 16 & 1) != 0 && (b7 >> 30 & 1) != 0 && (b7 >> 31 & 1) != 0;
    p.Vbmi = p.Avx512 && (c7 >> 1 & 1) != 0;
#endif
    return p;
}

// The highest level the probe finds, spelled as the levels' names are;
// each level includes those below.
inline const char* ProbedLevelName(const TCpuProbe& p)
{
    return p.Avx512 ? "avx512" : p.Avx2 ? "avx2" : p.Sse41 ? "sse4.1" : p.Ssse3 ? "ssse3" : p.Sse2 ? "sse2" : "portable";
}

}  // namespace testsupport
