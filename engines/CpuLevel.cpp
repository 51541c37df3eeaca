// Which instruction-set level this machine runs, asked once.
#include "engines/Lanes.h"

namespace MD {
namespace {

struct TCpu {
    TCpuLevel Level;
    std::uint32_t Features;  // TCpuFeature bits
};

TCpu Detect() noexcept
{
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    // Needed where this runs before the constructors of libgcc (a DLL's
    // start); harmless elsewhere. cpu_supports("avx2") and the AVX-512
    // features also check that the operating system saves the ymm and zmm
    // registers (XCR0).
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2"))
        return {TCpuLevel::AVX512, __builtin_cpu_supports("avx512vbmi") ? CPU_AVX512VBMI : 0u};
    if (__builtin_cpu_supports("avx2"))
        return {TCpuLevel::AVX2, 0};
    if (__builtin_cpu_supports("sse4.1"))
        return {TCpuLevel::SSE41, 0};
    if (__builtin_cpu_supports("ssse3"))
        return {TCpuLevel::SSSE3, 0};
    if (__builtin_cpu_supports("sse2"))
        return {TCpuLevel::SSE2, 0};
#endif
    return {TCpuLevel::Portable, 0};
}

const TCpu& Cpu() noexcept
{
    static const TCpu cpu = Detect();
    return cpu;
}

}  // namespace

TCpuLevel CpuLevel() noexcept
{
    return Cpu().Level;
}

std::uint32_t CpuFeatures() noexcept
{
    return Cpu().Features;
}

const char* CpuLevelName(TCpuLevel level) noexcept
{
    switch (level) {
    case TCpuLevel::Portable: return "portable";
    case TCpuLevel::SSE2: return "sse2";
    case TCpuLevel::SSSE3: return "ssse3";
    case TCpuLevel::SSE41: return "sse4.1";
    case TCpuLevel::AVX2: return "avx2";
    case TCpuLevel::AVX512: return "avx512";
    }
    return "unknown";
}

}  // namespace MD
