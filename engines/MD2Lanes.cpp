// The portable MD2 lane kernel: whole blocks of up to 16 messages at once.
// Each lane does exactly what MD2AddByte and MD2Transform do for its message;
// the lanes' steps are interleaved so that their table loads are in flight
// together. One or two lanes go through the single-stream engine instead.
#include "engines/LaneKernels.h"

#include <array>
#include <cstring>
#include <utility>

#include "engines/CompilerHints.h"
#include "engines/MDInternal.h"  // MD2Subst

namespace MD {
namespace {

// One link of a lane's chain: one table load, one XOR.
inline unsigned Step(std::uint8_t& w, unsigned t) noexcept
{
    t = ValueBarrier<unsigned>(w) ^ MD2Subst[t];
    w = ByteCopy(t);
    return t;
}

// The lanes' Work blocks side by side, 48 bytes apart, so that one running
// pointer with constant offsets reaches every lane.
template <unsigned K>
using TWork = std::uint8_t[K][48];

// The 18 passes of MD2Transform on K blocks. Step j of every lane is issued
// before step j + 1 of any: the K chains are independent, so their loads
// overlap, and K steps cost little more than the latency of one until the
// core's load and store units are busy. Each link stays one
// table load and one XOR, and Work plain byte loads and stores: as in
// MD2Transform the pointer's start is hidden from the optimiser, and hidden
// again after every step of all lanes. Otherwise GCC merges a lane's six
// byte stores of a group into wide ones, which costs a shift and an OR per
// byte and keeps every value alive to the store, so that from 8 lanes on
// the running values no longer fit in registers and spill.
template <unsigned K>
void TransformLanes(TWork<K>& work) noexcept
{
    unsigned t[K] = {};
    for (unsigned i = 0; i < 18; ++i) {
        std::uint8_t* p = &work[0][0];
        p = ValueBarrier(p);
        for (int k = 0; k < 8; ++k, p += 6) {
            MD_UNROLL(6)
            for (unsigned s = 0; s < 6; ++s) {
                MD_UNROLL(16)
                for (unsigned l = 0; l < K; ++l)
                    t[l] = Step(p[48 * l + s], t[l]);
                p = ValueBarrier(p);
            }
        }
        for (unsigned l = 0; l < K; ++l)
            t[l] = (t[l] + i) & 0xFF;
    }
}

template <unsigned K>
void UpdateLanes(TMD2Context* const ctx[], const std::uint8_t* const data[], std::uint32_t blocks) noexcept
{
    alignas(64) TWork<K> work;
    std::uint8_t checksum[K][16];
    unsigned last[K];
    const std::uint8_t* in[K];
    for (unsigned l = 0; l < K; ++l) {
        std::memcpy(work[l], ctx[l]->Work, 48);
        std::memcpy(checksum[l], ctx[l]->Checksum, 16);
        last[l] = ctx[l]->Last;
        in[l] = data[l];
    }
    for (std::uint32_t b = 0; b < blocks; ++b) {
        // MD2AddByte for the 16 bytes of each lane's block; the checksum
        // advances byte by byte through Last, as in the single-lane engine.
        for (unsigned c = 0; c < 16; ++c) {
            for (unsigned l = 0; l < K; ++l) {
                const std::uint8_t x = in[l][c];
                work[l][16 + c] = x;
                work[l][32 + c] = static_cast<std::uint8_t>(work[l][c] ^ x);
                checksum[l][c] ^= MD2Subst[ValueBarrier<unsigned>(x) ^ last[l]];
                last[l] = checksum[l][c];
            }
        }
        TransformLanes<K>(work);
        for (unsigned l = 0; l < K; ++l)
            in[l] += 16;
    }
    for (unsigned l = 0; l < K; ++l) {
        std::memcpy(ctx[l]->Work, work[l], 48);
        std::memcpy(ctx[l]->Checksum, checksum[l], 16);
        ctx[l]->Last = static_cast<std::uint8_t>(last[l]);
    }
}

using TUpdateLanesProc = void (*)(TMD2Context* const[], const std::uint8_t* const[], std::uint32_t) noexcept;

template <std::size_t... I>
constexpr auto MakeTable(std::index_sequence<I...>)
{
    return std::array<TUpdateLanesProc, sizeof...(I)>{&UpdateLanes<I + 1>...};
}

// UpdateLanes<k> at index k - 1.
constexpr auto kUpdateLanes = MakeTable(std::make_index_sequence<MD2_MAX_LANES>{});

// A lane's chain here is one table load and one XOR per step, 864 a block,
// so k lanes interleaved digest k blocks in about the time of one chain. The
// single-stream engine (MD2.cpp) folds two steps into one load of its pair
// table, 416 links a block: one lane there runs as fast as two here. So
// below three lanes the lanes go one after the other through MD2Update; from
// three on, interleaving is ahead until the load and store units are busy
// (family 26 model 2: 13 MB/s at one lane, 26 at two, 38 at three, against
// the single stream's 26).
constexpr unsigned kMinLanes = 3;

// Whole blocks of one lane at Position 0 through the single-stream engine:
// MD2Update goes straight to its block loop. It takes a 32-bit byte count:
// runs of at most 2^27 blocks (2 GiB).
void SingleStream(TMD2Context* ctx, const std::uint8_t* data, std::uint32_t blocks) noexcept
{
    constexpr std::uint32_t kRun = std::uint32_t{1} << 27;
    for (std::uint32_t left = blocks; left != 0;) {
        const std::uint32_t n = left < kRun ? left : kRun;
        MD2Update(ctx, data, 16 * n);
        data += std::size_t{16} * n;
        left -= n;
    }
}

}  // namespace

void MD2LanesPortable(TMD2Context* const ctx[], const std::uint8_t* const data[], unsigned k,
                      std::uint32_t blocks) noexcept
{
    if (k < kMinLanes) {
        for (unsigned l = 0; l < k; ++l)
            SingleStream(ctx[l], data[l], blocks);
        return;
    }
    kUpdateLanes[k - 1](ctx, data, blocks);
}

extern const TMD2LaneKernel kMD2LanesPortable{TCpuLevel::Portable, 0, MD2_PORTABLE_LANES, kMinLanes, MD2LanesPortable};

}  // namespace MD
