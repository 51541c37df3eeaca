// Which instruction-set level this machine runs, asked once.
#include "engines/Lanes.h"

namespace MD {
namespace {

TCpuLevel Detect() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Needed where this runs before the constructors of libgcc (a DLL's
    // start); harmless elsewhere. cpu_supports("avx2") also checks that the
    // operating system saves the ymm registers (XCR0).
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return TCpuLevel::AVX2;
    if (__builtin_cpu_supports("sse4.1"))
        return TCpuLevel::SSE41;
    if (__builtin_cpu_supports("ssse3"))
        return TCpuLevel::SSSE3;
    if (__builtin_cpu_supports("sse2"))
        return TCpuLevel::SSE2;
#endif
    return TCpuLevel::Portable;
}

}  // namespace

TCpuLevel CpuLevel() noexcept
{
    static const TCpuLevel level = Detect();
    return level;
}

const char* CpuLevelName(TCpuLevel level) noexcept
{
    switch (level) {
    case TCpuLevel::Portable: return "portable";
    case TCpuLevel::SSE2: return "sse2";
    case TCpuLevel::SSSE3: return "ssse3";
    case TCpuLevel::SSE41: return "sse4.1";
    case TCpuLevel::AVX2: return "avx2";
    }
    return "unknown";
}

}  // namespace MD
