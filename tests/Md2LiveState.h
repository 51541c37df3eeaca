// The part of an MD2 state that a later call can read (see TMD2Context), as
// text, so that two states compare equal exactly when no caller can tell
// them apart and a mismatch shows where they differ.
#pragma once

#include <string>

#include "engines/MD.h"
#include "tests/TestSupport.h"

namespace testsupport {

inline std::string Md2LiveState(const MD::TMD2Context& ctx)
{
    const unsigned pending = ctx.Position & 15u;
    return "state " + Hex(ctx.Work, 16) + " checksum " + Hex(ctx.Checksum, 16) + " position " +
           std::to_string(ctx.Position) + " last " + std::to_string(ctx.Last) + " block " +
           Hex(ctx.Work + 16, pending) + " xor " + Hex(ctx.Work + 32, pending);
}

}  // namespace testsupport
