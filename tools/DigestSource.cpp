/*
 * Makes the outcomes and reason texts that digest sources report, and reads the clock that
 * progress is timed by.
 */
#include "tools/DigestSource.h"

#include <chrono>

namespace mdsum {

// Only differences between two readings mean anything, as the steady clock's epoch is unspecified.
std::int64_t SteadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

Outcome Digested(std::string_view digest)
{
    Outcome out;
    out.ok = true;
    out.digest.assign(digest);
    return out;
}

Outcome Failed(std::string reason, bool missing)
{
    // ok stays false and fixedReason null, so Reason() gives this text.
    Outcome out;
    out.reason = std::move(reason);
    out.missing = missing;
    return out;
}

std::string ChangedSizeReason(std::int64_t before, std::int64_t after)
{
    if (after < 0)
        return "file vanished while it was read";
    // Sizes 100 and 80 end it "(100 bytes, then 80)".
    return "file changed size while it was read (" + std::to_string(before) + " bytes, then " +
           std::to_string(after) + ")";
}

}  // namespace mdsum
