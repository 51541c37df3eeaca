// The MD4 and MD5 lane kernels of the i686 build, at every level this
// machine runs, against the single-stream frame, each called from a stack
// aligned to 4 mod 16: Windows promises 4-byte alignment only, so a kernel
// that spills vector registers must realign its own frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "tests/CpuProbe.h"
#include "WinCheck.h"

using wincheck::Trace;

namespace {

using TUpdate = void (*)(MD::TMDContext* const[], const std::uint8_t* const[], unsigned, std::uint32_t) noexcept;

// The arguments at fixed offsets, for the call below.
struct TCall {
    MD::TMDContext* const* Ctx;
    const std::uint8_t* const* Data;
    unsigned K;
    std::uint32_t Blocks;
    TUpdate Update;
};

// Calls call->Update with the stack pointer at 4 mod 16 where its arguments
// begin, as a caller that keeps only the alignment Windows promises may.
__attribute__((noinline)) void CallMisaligned(TCall* call)
{
#if defined(__i386__)
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $12, %%esp\n\t"
        "pushl 12(%%eax)\n\t"
        "pushl 8(%%eax)\n\t"
        "pushl 4(%%eax)\n\t"
        "pushl (%%eax)\n\t"
        "call *16(%%eax)\n\t"
        "movl %%esi, %%esp"
        : "+a"(call)
        :
        : "ecx", "edx", "esi", "memory", "cc");
#else
    call->Update(call->Ctx, call->Data, call->K, call->Blocks);
#endif
}

// Writes where its first argument lies, mod 16, into the first context: the
// stack pointer that CallMisaligned handed over.
void Probe(MD::TMDContext* const ctx[], const std::uint8_t* const[], unsigned, std::uint32_t) noexcept
{
    ctx[0]->State[0] = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&ctx) % 16);
}

void TheCallIsMisaligned()
{
    MD::TMDContext ctx{};
    MD::TMDContext* pc[1] = {&ctx};
    TCall call{pc, nullptr, 1, 0, Probe};
    CallMisaligned(&call);
    CHECK(ctx.State[0] == 4) << "arguments at " << ctx.State[0] << " mod 16";
}

struct TAlgorithm {
    const char* Name;
    MD::TTransformProc Transform;
    const MD::TMDLaneKernel& (*Kernel)(MD::TCpuLevel);
};

// Every lane count, lanes from different states and odd addresses, 1 and 5
// blocks: each lane's state and count must be the single stream's.
void KernelsMatchTheSingleStream()
{
    const std::string pool = wincheck::PatternBytes(32 * 64 * 8, 3);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pool.data());
    const TAlgorithm algorithms[] = {{"MD4", MD::MD4Transform, MD::MD4LaneKernel},
                                     {"MD5", MD::MD5Transform, MD::MD5LaneKernel}};
    for (const TAlgorithm& alg : algorithms) {
        for (unsigned i = 0; i < MD::CPU_LEVEL_COUNT; ++i) {
            const auto level = static_cast<MD::TCpuLevel>(i);
            if (level > MD::CpuLevel())
                break;
            const MD::TMDLaneKernel& kernel = alg.Kernel(level);
            Trace trace(std::string(alg.Name) + " at " + MD::CpuLevelName(level));
            const MD::TCpuLevel want = level >= MD::TCpuLevel::AVX512 ? MD::TCpuLevel::AVX512
                                       : level >= MD::TCpuLevel::AVX2 ? MD::TCpuLevel::AVX2
                                       : level >= MD::TCpuLevel::SSE2 ? MD::TCpuLevel::SSE2
                                                                      : MD::TCpuLevel::Portable;
            CHECK(kernel.Level == want) << "got the " << MD::CpuLevelName(kernel.Level) << " kernel";
            for (unsigned k = 1; k <= kernel.Lanes; ++k) {
                for (std::uint32_t blocks : {1u, 5u}) {
                    std::vector<MD::TMDContext> lanes(k), single(k);
                    std::vector<MD::TMDContext*> pc(k);
                    std::vector<const std::uint8_t*> data(k);
                    for (unsigned l = 0; l < k; ++l) {
                        MD::MDInit(&lanes[l]);
                        MD::MDUpdate(&lanes[l], bytes + 512 * l, 64 * (l % 3), alg.Transform);
                        single[l] = lanes[l];
                        data[l] = bytes + 512 * l + 64 * (l % 3) + l % 7;
                        MD::MDUpdate(&single[l], data[l], 64 * blocks, alg.Transform);
                        pc[l] = &lanes[l];
                    }
                    TCall call{pc.data(), data.data(), k, blocks, kernel.Update};
                    CallMisaligned(&call);
                    for (unsigned l = 0; l < k; ++l)
                        CHECK(std::memcmp(&lanes[l], &single[l], 24) == 0)
                            << "k = " << k << ", blocks = " << blocks << ", lane " << l;
                }
            }
        }
    }
}

// The i686 build's detection under wine agrees with cpuid and xgetbv asked
// here: the level, and VBMI.
void DetectionMatchesTheProbe()
{
    const testsupport::TCpuProbe probe = testsupport::ProbeCpu();
    CHECK(std::string(MD::CpuLevelName(MD::CpuLevel())) == testsupport::ProbedLevelName(probe))
        << "detected " << MD::CpuLevelName(MD::CpuLevel()) << ", probed " << testsupport::ProbedLevelName(probe);
    CHECK(((MD::CpuFeatures() & MD::CPU_AVX512VBMI) != 0) == probe.Vbmi) << "VBMI";
}

}  // namespace

int main()
{
    wincheck::NoDialogs();
    std::printf("CPU level: %s\n", MD::CpuLevelName(MD::CpuLevel()));
    wincheck::Run("the level detected is the one cpuid and xgetbv give", DetectionMatchesTheProbe);
    wincheck::Run("the kernels are called from a stack at 4 mod 16", TheCallIsMisaligned);
    wincheck::Run("every lane kernel leaves the single stream's state", KernelsMatchTheSingleStream);
    return wincheck::Summary();
}
