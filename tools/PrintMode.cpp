#include "tools/PrintMode.h"

#include <utility>

#include "tools/Names.h"

namespace mdsum {

bool PrintMode::NextBatch()
{
    if (std::exchange(given_, true))
        return false;
    batch_.clear();
    for (const std::string& name : options_.files)
        batch_.push_back({name, true});
    return true;
}

void PrintMode::Emit(std::size_t item, Outcome&& outcome)
{
    const std::string& name = options_.files[item];
    if (outcome.ok) {
        const std::string_view text = outcome.digest;
        std::size_t at = 0;
        for (const PrintedDigest& digest : digests_) {
            console_.Out(FormatLine(digest.name, text.substr(at, digest.length), name, options_.tag, options_.binary,
                                    options_.zero));
            at += digest.length;
        }
    } else {
        console_.Error(QuoteName(name) + ": " + outcome.reason);
        status_ = 1;
    }
}

}  // namespace mdsum
