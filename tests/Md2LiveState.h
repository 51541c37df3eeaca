// The part of an MD2 state that a later call can read (see TMD2Context), as
// text, so that two states compare equal exactly when no caller can tell
// them apart and a mismatch shows where they differ. Needs nothing but the
// engine's header, so that the Windows test programs use it too.
#pragma once

#include <cstdint>
#include <string>

#include "engines/MD.h"

namespace testsupport {

inline std::string Md2LiveState(const MD::TMD2Context& ctx)
{
    const auto hex = [](const std::uint8_t* bytes, unsigned n) {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string out;
        for (unsigned i = 0; i < n; ++i) {
            out += kDigits[bytes[i] >> 4];
            out += kDigits[bytes[i] & 15];
        }
        return out;
    };
    const unsigned pending = ctx.Position & 15u;
    return "state " + hex(ctx.Work, 16) + " checksum " + hex(ctx.Checksum, 16) + " position " +
           std::to_string(ctx.Position) + " last " + std::to_string(ctx.Last) + " block " +
           hex(ctx.Work + 16, pending) + " xor " + hex(ctx.Work + 32, pending);
}

}  // namespace testsupport
