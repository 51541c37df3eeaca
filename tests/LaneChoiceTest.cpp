// Which lane kernel each level gets, stated as the rule rather than as the
// library's table: at every level asked for, and at Best, the kernel is the
// one of the highest level that this machine runs (asked of cpuid and xgetbv
// here, not of the library's detection) and that the algorithm has a kernel
// for. MD2 has no SSE2 kernel, and its AVX-512 kernel also needs VBMI.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engines/Lanes.h"
#include "service/Algorithms.h"
#include "service/HashBatch.h"
#include "tests/CpuProbe.h"

using namespace CryptoAPI;
using testsupport::ProbeCpu;
using testsupport::TCpuProbe;

namespace {

// Every level, its public and engine names, and how it is spelled.
struct TLevelRow {
    TLaneLevel Public;
    MD::TCpuLevel Engine;
    const char* Name;
};
constexpr TLevelRow kLevels[] = {
    {TLaneLevel::Portable, MD::TCpuLevel::Portable, "portable"},
    {TLaneLevel::SSE2, MD::TCpuLevel::SSE2, "sse2"},
    {TLaneLevel::SSSE3, MD::TCpuLevel::SSSE3, "ssse3"},
    {TLaneLevel::SSE41, MD::TCpuLevel::SSE41, "sse4.1"},
    {TLaneLevel::AVX2, MD::TCpuLevel::AVX2, "avx2"},
    {TLaneLevel::AVX512, MD::TCpuLevel::AVX512, "avx512"},
};

// The highest level the probe finds; each level includes those below.
MD::TCpuLevel ProbedLevel(const TCpuProbe& p)
{
    return p.Avx512 ? MD::TCpuLevel::AVX512
           : p.Avx2 ? MD::TCpuLevel::AVX2
           : p.Sse41 ? MD::TCpuLevel::SSE41
           : p.Ssse3 ? MD::TCpuLevel::SSSE3
           : p.Sse2 ? MD::TCpuLevel::SSE2
                    : MD::TCpuLevel::Portable;
}

// A level an algorithm has a kernel for, and what that kernel takes.
struct TKernelAt {
    MD::TCpuLevel Level;
    bool NeedsVbmi;
    unsigned Lanes;
};

struct TAlgorithmCase {
    TAlgorithm Algorithm;
    const char* Name;
    std::vector<TKernelAt> Kernels;  // where the build has vector kernels (x86, GCC or clang)
    unsigned PortableLanes;
    // The engine's choice for a machine, whatever the algorithm's context type.
    MD::TCpuLevel (*EngineLevel)(MD::TCpuLevel max, const MD::TCpuMachine& machine, unsigned& lanes,
                                 unsigned& minLanes);
};

template <class TKernel>
MD::TCpuLevel Describe(const TKernel& kernel, unsigned& lanes, unsigned& minLanes)
{
    lanes = kernel.Lanes;
    minLanes = kernel.MinLanes;
    return kernel.Level;
}

const std::vector<TAlgorithmCase>& Cases()
{
    using L = MD::TCpuLevel;
    static const std::vector<TAlgorithmCase> cases = {
        {TAlgorithm::MD2, "MD2",
         {{L::SSSE3, false, 32}, {L::SSE41, false, 32}, {L::AVX2, false, 64}, {L::AVX512, true, 128}}, 8,
         [](L max, const MD::TCpuMachine& m, unsigned& lanes, unsigned& minLanes) {
             return Describe(MD::MD2LaneKernel(max, m), lanes, minLanes);
         }},
        {TAlgorithm::MD4, "MD4", {{L::SSE2, false, 16}, {L::AVX2, false, 32}, {L::AVX512, false, 32}}, 1,
         [](L max, const MD::TCpuMachine& m, unsigned& lanes, unsigned& minLanes) {
             return Describe(MD::MD4LaneKernel(max, m), lanes, minLanes);
         }},
        {TAlgorithm::MD5, "MD5", {{L::SSE2, false, 16}, {L::AVX2, false, 32}, {L::AVX512, false, 32}}, 1,
         [](L max, const MD::TCpuMachine& m, unsigned& lanes, unsigned& minLanes) {
             return Describe(MD::MD5LaneKernel(max, m), lanes, minLanes);
         }},
    };
    return cases;
}

// The rule: the highest kernel level at or below asked that the probed
// machine runs, with what its kernel needs; portable when none.
TKernelAt Expected(const TAlgorithmCase& alg, MD::TCpuLevel asked, const TCpuProbe& probe)
{
    TKernelAt best{MD::TCpuLevel::Portable, false, alg.PortableLanes};
#ifdef TESTSUPPORT_CPU_X86
    const MD::TCpuLevel here = ProbedLevel(probe);
    for (const TKernelAt& k : alg.Kernels)
        if (k.Level <= asked && k.Level <= here && (!k.NeedsVbmi || probe.Vbmi) && k.Level > best.Level)
            best = k;
#else
    static_cast<void>(asked);
    static_cast<void>(probe);
#endif
    return best;
}

// The library's detection agrees with the probe: the level, and VBMI, which
// only the MD2 kernel of the AVX512 level needs.
TEST(LaneChoice, DetectionMatchesAnIndependentProbe)
{
    const TCpuProbe probe = ProbeCpu();
    std::printf("probe: sse2 %d, ssse3 %d, sse4.1 %d, avx2 %d, avx512 %d, vbmi %d\n", probe.Sse2, probe.Ssse3,
                probe.Sse41, probe.Avx2, probe.Avx512, probe.Vbmi);
#ifdef TESTSUPPORT_CPU_X86
    EXPECT_EQ(MD::CpuLevelName(MD::CpuLevel()), std::string(MD::CpuLevelName(ProbedLevel(probe))));
    EXPECT_EQ((MD::CpuFeatures() & MD::CPU_AVX512VBMI) != 0, probe.Vbmi);
#else
    EXPECT_EQ(MD::CpuLevel(), MD::TCpuLevel::Portable);
    EXPECT_EQ(MD::CpuFeatures(), 0u);
#endif
    EXPECT_EQ(std::string(LaneLevelName(MachineLaneLevel())), testsupport::ProbedLevelName(probe));
}

// A probe of a machine that runs up to level, with or without VBMI.
TCpuProbe MachineOf(MD::TCpuLevel level, bool vbmi)
{
    TCpuProbe p;
    p.Sse2 = level >= MD::TCpuLevel::SSE2;
    p.Ssse3 = level >= MD::TCpuLevel::SSSE3;
    p.Sse41 = level >= MD::TCpuLevel::SSE41;
    p.Avx2 = level >= MD::TCpuLevel::AVX2;
    p.Avx512 = level >= MD::TCpuLevel::AVX512;
    p.Vbmi = p.Avx512 && vbmi;
    return p;
}

// Each algorithm's engine kernel at each level, for every kind of machine
// (each level, AVX-512 with and without VBMI, this one as probed), is the
// one the rule gives, with that kernel's lanes.
TEST(LaneChoice, EachLevelGetsTheHighestKernelTheMachineRuns)
{
    std::vector<TCpuProbe> machines{ProbeCpu()};
    for (const TLevelRow& row : kLevels)
        machines.push_back(MachineOf(row.Engine, false));
    machines.push_back(MachineOf(MD::TCpuLevel::AVX512, true));
    for (const TCpuProbe& probe : machines) {
        const MD::TCpuMachine machine{ProbedLevel(probe), probe.Vbmi ? MD::CPU_AVX512VBMI : 0u};
        for (const TAlgorithmCase& alg : Cases()) {
            for (const TLevelRow& row : kLevels) {
                const TKernelAt want = Expected(alg, row.Engine, probe);
                SCOPED_TRACE(std::string(alg.Name) + " at " + row.Name + " on a machine of " +
                             MD::CpuLevelName(machine.Level) + (probe.Vbmi ? " with VBMI" : "") + ", want the " +
                             MD::CpuLevelName(want.Level) + " kernel");
                unsigned lanes = 0, minLanes = 0;
                EXPECT_EQ(std::string(MD::CpuLevelName(alg.EngineLevel(row.Engine, machine, lanes, minLanes))),
                          MD::CpuLevelName(want.Level));
                EXPECT_EQ(lanes, want.Lanes);
                EXPECT_GE(minLanes, 1u);
                EXPECT_LE(minLanes, lanes);
            }
        }
    }
}

// A batch at each level and at Best, on this machine, uses the kernel the
// rule gives, as the engines' kernel for this machine does.
TEST(LaneChoice, EachBatchLevelAndBestGetTheHighestKernelTheMachineRuns)
{
    const TCpuProbe probe = ProbeCpu();
    for (const TAlgorithmCase& alg : Cases()) {
        std::vector<std::pair<TLaneLevel, MD::TCpuLevel>> asks;
        for (const TLevelRow& row : kLevels)
            asks.emplace_back(row.Public, row.Engine);
        asks.emplace_back(TLaneLevel::Best, MD::TCpuLevel::AVX512);
        for (const auto& [ask, engineAsk] : asks) {
            const TKernelAt want = Expected(alg, engineAsk, probe);
            SCOPED_TRACE(std::string(alg.Name) + " at " + LaneLevelName(ask) + ", want the " +
                         MD::CpuLevelName(want.Level) + " kernel");
            const THashBatch batch(alg.Algorithm, 0, ask);
            EXPECT_EQ(std::string(LaneLevelName(batch.Level())), MD::CpuLevelName(want.Level));
            EXPECT_EQ(batch.Lanes(), want.Lanes);
        }
    }
}

// Every level is spelled as HashBatch.h and Lanes.h document it, the public
// and the engine names alike; a value past the levels is unknown.
TEST(LaneChoice, LevelNames)
{
    for (const TLevelRow& row : kLevels) {
        EXPECT_STREQ(LaneLevelName(row.Public), row.Name);
        EXPECT_STREQ(MD::CpuLevelName(row.Engine), row.Name);
    }
    EXPECT_STREQ(LaneLevelName(TLaneLevel::Best), "best");
    EXPECT_STREQ(LaneLevelName(static_cast<TLaneLevel>(MD::CPU_LEVEL_COUNT)), "unknown");
    EXPECT_STREQ(MD::CpuLevelName(static_cast<MD::TCpuLevel>(MD::CPU_LEVEL_COUNT)), "unknown");
    EXPECT_EQ(std::size(kLevels), MD::CPU_LEVEL_COUNT);
}

}  // namespace
