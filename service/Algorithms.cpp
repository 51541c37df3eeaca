#include "service/Algorithms.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <type_traits>

#include "engines/Lanes.h"
#include "engines/MD.h"
#include "service/AlgorithmTable.h"
#include "service/CryptoAPI.h"
#include "service/HashBatch.h"

namespace CryptoAPI {
namespace {

static_assert(MD::DIGEST_SIZE <= MAX_DIGEST_SIZE);

// MD4 and MD5 are the one block frame with their own compression function.
template <MD::TTransformProc Transform>
void MDUpdateWith(MD::TMDContext* ctx, const void* data, std::uint32_t count) noexcept
{
    MD::MDUpdate(ctx, data, count, Transform);
}

template <MD::TTransformProc Transform>
void MDFinalWith(MD::TMDContext* ctx, std::uint8_t digest[MD::DIGEST_SIZE]) noexcept
{
    MD::MDFinal(ctx, Transform, digest);
}

// The frame's end is one step.
std::uint32_t MDEndStep(MD::TMDContext* ctx, unsigned, std::uint8_t* out) noexcept
{
    return MD::MDEndBlocks(ctx, out);
}

static_assert(MD::MD_END_BYTES <= MAX_END_BYTES && 16 <= MAX_END_BYTES);

// The public levels and the engines' are two enumerations, joined here
// alone: the engines' headers stay inside the library, and the public one
// adds Best. Every switch names every level without a default, so a level
// added to one side and not the other fails the build (-Wswitch).
constexpr MD::TCpuLevel ToCpuLevel(TLaneLevel level) noexcept
{
    switch (level) {
    case TLaneLevel::Portable: return MD::TCpuLevel::Portable;
    case TLaneLevel::SSE2: return MD::TCpuLevel::SSE2;
    case TLaneLevel::SSSE3: return MD::TCpuLevel::SSSE3;
    case TLaneLevel::SSE41: return MD::TCpuLevel::SSE41;
    case TLaneLevel::AVX2: return MD::TCpuLevel::AVX2;
    case TLaneLevel::AVX512: return MD::TCpuLevel::AVX512;
    case TLaneLevel::Best: break;
    }
    return MD::TCpuLevel::AVX512;  // Best, and any value above the highest level
}

constexpr TLaneLevel ToLaneLevel(MD::TCpuLevel level) noexcept
{
    switch (level) {
    case MD::TCpuLevel::Portable: return TLaneLevel::Portable;
    case MD::TCpuLevel::SSE2: return TLaneLevel::SSE2;
    case MD::TCpuLevel::SSSE3: return TLaneLevel::SSSE3;
    case MD::TCpuLevel::SSE41: return TLaneLevel::SSE41;
    case MD::TCpuLevel::AVX2: return TLaneLevel::AVX2;
    case MD::TCpuLevel::AVX512: return TLaneLevel::AVX512;
    }
    return TLaneLevel::Portable;
}

consteval bool LevelsMatch()
{
    for (unsigned v = 0; v < MD::CPU_LEVEL_COUNT; ++v)
        if (ToCpuLevel(ToLaneLevel(static_cast<MD::TCpuLevel>(v))) != static_cast<MD::TCpuLevel>(v))
            return false;
    return ToCpuLevel(TLaneLevel::Best) == static_cast<MD::TCpuLevel>(MD::CPU_LEVEL_COUNT - 1);
}
static_assert(LevelsMatch(), "each engine level has its own public level, and Best is the highest");

// A kernel's update over type-erased states: the state pointers are handed
// to the engine's kernel in groups that fit both its lane count and a local
// array of them.
template <class TState>
void ErasedLaneUpdate(const void* kernel, void* const states[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept
{
    constexpr unsigned kGroup = 64;
    const auto& engine = *static_cast<const MD::TLaneKernel<TState>*>(kernel);
    const unsigned group = std::min(kGroup, std::max(engine.Lanes, 1u));
    TState* typed[kGroup];
    for (unsigned done = 0; done < k;) {
        const unsigned n = std::min(group, k - done);
        for (unsigned l = 0; l < n; ++l)
            typed[l] = static_cast<TState*>(states[done + l]);
        engine.Update(typed, data + done, n, blocks);
        done += n;
    }
}

// The descriptor of the kernel that Select gives for a level.
template <class TState, const MD::TLaneKernel<TState>& (*Select)(MD::TCpuLevel) noexcept, std::uint32_t BlockSize>
TLaneKernel LaneKernelOf(TLaneLevel maxLevel) noexcept
{
    const MD::TLaneKernel<TState>& kernel = Select(ToCpuLevel(maxLevel));
    return {ToLaneLevel(kernel.Level), kernel.Lanes, BlockSize, &kernel, ErasedLaneUpdate<TState>};
}

// MD2 blocks are 16 bytes, the size of its checksum; MD4 and MD5 blocks 64,
// the size of the frame's buffer.
constexpr std::uint32_t kMD2Block = sizeof(MD::TMD2Context::Checksum);
constexpr std::uint32_t kMDBlock = sizeof(MD::TMDContext::Buffer);
constexpr auto kMD2Lanes = LaneKernelOf<MD::TMD2Context, MD::MD2LaneKernel, kMD2Block>;
constexpr auto kMD4Lanes = LaneKernelOf<MD::TMDContext, MD::MD4LaneKernel, kMDBlock>;
constexpr auto kMD5Lanes = LaneKernelOf<MD::TMDContext, MD::MD5LaneKernel, kMDBlock>;

// A table row for an engine whose operations take a TState*. The state is
// plain memory the engine's start prepares, so it is allocated raw, uncleared,
// and released without its type.
template <class TState, void (*Init)(TState*) noexcept,
          void (*Update)(TState*, const void*, std::uint32_t) noexcept,
          void (*Final)(TState*, std::uint8_t*) noexcept, unsigned EndSteps,
          std::uint32_t (*EndBlocks)(TState*, unsigned, std::uint8_t*) noexcept,
          void (*Digest)(TState*, std::uint8_t*) noexcept>
consteval TAlgorithmEngine Describe(std::int32_t id, const char* name, std::size_t digestSize,
                                    TLaneKernel (*laneKernel)(TLaneLevel) noexcept)
{
    static_assert(std::is_trivial_v<TState> && alignof(TState) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "an engine state is a plain record that ::operator new can hold");
    return {
        {id, name, digestSize, 2 * digestSize},
        sizeof(TState),
        [](void* state) noexcept { Init(static_cast<TState*>(state)); },
        [](void* state, const void* data, std::uint32_t count) noexcept {
            Update(static_cast<TState*>(state), data, count);
        },
        [](void* state, std::uint8_t* digest) noexcept { Final(static_cast<TState*>(state), digest); },
        EndSteps,
        [](void* state, unsigned step, std::uint8_t* out) noexcept {
            return EndBlocks(static_cast<TState*>(state), step, out);
        },
        [](void* state, std::uint8_t* digest) noexcept { Digest(static_cast<TState*>(state), digest); },
        laneKernel,
    };
}

// Every algorithm the service knows. A new one needs its id in CryptoAPI.h,
// its engine with its lane kernels and a row here.
constexpr TAlgorithmEngine kAlgorithms[] = {
    Describe<MD::TMD2Context, MD::MD2Init, MD::MD2Update, MD::MD2Final, MD::MD2_END_STEPS, MD::MD2EndBlock,
             MD::MD2Digest>(HASH_MD2, "MD2", MD::DIGEST_SIZE, kMD2Lanes),
    Describe<MD::TMDContext, MD::MDInit, MDUpdateWith<MD::MD4Transform>, MDFinalWith<MD::MD4Transform>, 1,
             MDEndStep, MD::MDDigest>(HASH_MD4, "MD4", MD::DIGEST_SIZE, kMD4Lanes),
    Describe<MD::TMDContext, MD::MDInit, MDUpdateWith<MD::MD5Transform>, MDFinalWith<MD::MD5Transform>, 1,
             MDEndStep, MD::MDDigest>(HASH_MD5, "MD5", MD::DIGEST_SIZE, kMD5Lanes),
};

// The public rows, in the same order.
template <std::size_t... I>
consteval auto PublicRows(std::index_sequence<I...>)
{
    return std::array<TAlgorithmInfo, sizeof...(I)>{kAlgorithms[I].Info...};
}
constexpr auto kInfos = PublicRows(std::make_index_sequence<std::size(kAlgorithms)>{});

// No id is 0 (a cleared context's), no name is empty, ids and names, whatever
// their case, are unique, and every digest has the size of the service's
// digest buffers and of the C++ face's TDigestBytes.
consteval bool TableIsSound()
{
    for (std::size_t i = 0; i < std::size(kAlgorithms); ++i) {
        const TAlgorithmInfo& a = kAlgorithms[i].Info;
        if (a.Id == 0 || std::string_view(a.Name).empty() || a.DigestSize != MAX_DIGEST_SIZE ||
            a.HexLength != 2 * a.DigestSize)
            return false;
        for (std::size_t j = i + 1; j < std::size(kAlgorithms); ++j)
            if (a.Id == kAlgorithms[j].Info.Id || EqualIgnoringAsciiCase(a.Name, kAlgorithms[j].Info.Name))
                return false;
    }
    return true;
}
static_assert(TableIsSound(), "every algorithm needs its own non-zero id, its own name and a 16-byte digest");

}  // namespace

TLaneLevel MachineLaneLevel() noexcept
{
    return ToLaneLevel(MD::CpuLevel());
}

const char* LaneLevelName(TLaneLevel level) noexcept
{
    if (level == TLaneLevel::Best)
        return "best";
    return static_cast<unsigned>(level) < MD::CPU_LEVEL_COUNT ? MD::CpuLevelName(ToCpuLevel(level)) : "unknown";
}

const TAlgorithmEngine* FindEngine(std::int32_t id) noexcept
{
    for (const TAlgorithmEngine& algorithm : kAlgorithms)
        if (algorithm.Info.Id == id)
            return &algorithm;
    return nullptr;
}

std::span<const TAlgorithmInfo> Algorithms() noexcept
{
    return kInfos;
}

const TAlgorithmInfo* FindAlgorithm(std::int32_t id) noexcept
{
    const TAlgorithmEngine* algorithm = FindEngine(id);
    return algorithm != nullptr ? &kInfos[static_cast<std::size_t>(algorithm - kAlgorithms)] : nullptr;
}

const TAlgorithmInfo* FindAlgorithmByName(std::string_view name) noexcept
{
    for (const TAlgorithmInfo& info : kInfos)
        if (EqualIgnoringAsciiCase(name, info.Name))
            return &info;
    return nullptr;
}

const char* AlgorithmName(std::int32_t id) noexcept
{
    const TAlgorithmInfo* info = FindAlgorithm(id);
    return info != nullptr ? info->Name : nullptr;
}

std::int32_t AlgorithmByName(std::string_view name) noexcept
{
    const TAlgorithmInfo* info = FindAlgorithmByName(name);
    return info != nullptr ? info->Id : 0;
}

}  // namespace CryptoAPI
