#include "service/Algorithms.h"

#include <array>
#include <iterator>
#include <utility>
#include <type_traits>

#include "engines/MD.h"
#include "service/AlgorithmTable.h"
#include "service/CryptoAPI.h"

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

// A table row for an engine whose operations take a TState*. The state is
// plain memory the engine's start prepares, so it is allocated raw, uncleared,
// and released without its type.
template <class TState, void (*Init)(TState*) noexcept,
          void (*Update)(TState*, const void*, std::uint32_t) noexcept,
          void (*Final)(TState*, std::uint8_t*) noexcept>
consteval TAlgorithm Describe(std::int32_t id, const char* name, std::size_t digestSize)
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
    };
}

// Every algorithm the service knows. A new one needs its id in CryptoAPI.h,
// its engine and a row here.
constexpr TAlgorithm kAlgorithms[] = {
    Describe<MD::TMD2Context, MD::MD2Init, MD::MD2Update, MD::MD2Final>(HASH_MD2, "MD2", MD::DIGEST_SIZE),
    Describe<MD::TMDContext, MD::MDInit, MDUpdateWith<MD::MD4Transform>, MDFinalWith<MD::MD4Transform>>(
        HASH_MD4, "MD4", MD::DIGEST_SIZE),
    Describe<MD::TMDContext, MD::MDInit, MDUpdateWith<MD::MD5Transform>, MDFinalWith<MD::MD5Transform>>(
        HASH_MD5, "MD5", MD::DIGEST_SIZE),
};

// The public rows, in the same order.
template <std::size_t... I>
consteval auto PublicRows(std::index_sequence<I...>)
{
    return std::array<TAlgorithmInfo, sizeof...(I)>{kAlgorithms[I].Info...};
}
constexpr auto kInfos = PublicRows(std::make_index_sequence<std::size(kAlgorithms)>{});

// No id is 0 (a cleared context's), no name is empty, ids and names, whatever
// their case, are unique, and no digest is longer than the service's buffers.
consteval bool TableIsSound()
{
    for (std::size_t i = 0; i < std::size(kAlgorithms); ++i) {
        const TAlgorithmInfo& a = kAlgorithms[i].Info;
        if (a.Id == 0 || std::string_view(a.Name).empty() || a.DigestSize == 0 || a.DigestSize > MAX_DIGEST_SIZE ||
            a.HexLength != 2 * a.DigestSize)
            return false;
        for (std::size_t j = i + 1; j < std::size(kAlgorithms); ++j)
            if (a.Id == kAlgorithms[j].Info.Id || EqualIgnoringAsciiCase(a.Name, kAlgorithms[j].Info.Name))
                return false;
    }
    return true;
}
static_assert(TableIsSound(), "every algorithm needs its own non-zero id, its own name and a digest that fits");

}  // namespace

const TAlgorithm* FindEngine(std::int32_t id) noexcept
{
    for (const TAlgorithm& algorithm : kAlgorithms)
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
    const TAlgorithm* algorithm = FindEngine(id);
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
