// The single-stream MD2 engine as the DLL is built, under wine. MD2Update
// runs the copy of the block update compiled for SSE on this machine; the
// copy for processors without SSE must leave the same live state, and both
// the state of adding the bytes one at a time.
//   win32_md2_engine.exe
#include "WinCheck.h"

#include <cstdint>
#include <string>

#include "engines/MD.h"
#include "engines/MDInternal.h"
#include "tests/Md2LiveState.h"

namespace {

using wincheck::Trace;

// A state some message could have left at a block boundary: random digest
// state, checksum and Last, junk in the rest of Work.
MD::TMD2Context RandomState(std::uint32_t& seed)
{
    MD::TMD2Context ctx;
    auto* bytes = reinterpret_cast<std::uint8_t*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) {
        seed = seed * 1664525u + 1013904223u;
        bytes[i] = static_cast<std::uint8_t>(seed >> 24);
    }
    ctx.Position = 0;
    ctx.Last = ctx.Checksum[15];
    return ctx;
}

void BlockUpdatesAgree()
{
#if defined(MD2_BLOCKS_WITHOUT_SSE)
    std::uint32_t seed = 1319;
    std::string data(16 * 40 + 1, '\0');
    for (char& c : data) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    // Blocks from an odd address, as a caller's buffer may be.
    const auto* blocks = reinterpret_cast<const std::uint8_t*>(data.data()) + 1;
    for (std::uint32_t n : {1u, 2u, 3u, 17u, 40u}) {
        for (int round = 0; round < 50; ++round) {
            Trace where(std::to_string(n) + " blocks, round " + std::to_string(round));
            const MD::TMD2Context start = RandomState(seed);
            MD::TMD2Context update = start;
            MD::TMD2Context without = start;
            MD::TMD2Context bytewise = start;
            MD::MD2Update(&update, blocks, 16 * n);
            MD::MD2AddBlocksWithoutSSE(&without, blocks, n);
            for (std::uint32_t i = 0; i < 16 * n; ++i)
                MD::MD2AddByte(&bytewise, blocks[i]);
            CHECK(testsupport::Md2LiveState(update) == testsupport::Md2LiveState(bytewise))
                << "MD2Update differs from adding the bytes one at a time";
            CHECK(testsupport::Md2LiveState(without) == testsupport::Md2LiveState(bytewise))
                << "the update for processors without SSE differs from adding the bytes one at a time";
        }
    }
#else
    CHECK(false) << "built with SSE as the baseline: there is only one block update";
#endif
}

}  // namespace

int main()
{
    wincheck::NoDialogs();
    wincheck::Run("MD2's block updates for processors with and without SSE agree", BlockUpdatesAgree);
    return wincheck::Summary();
}
