// mdsum without --check: a digest line for every file named, in order.
#pragma once

#include <string>
#include <vector>

#include "tools/Run.h"

namespace mdsum {

// One digest of those a source gives for each file: its tag and its hex length.
struct PrintedDigest {
    std::string name;
    std::size_t length = 0;
};

class PrintMode final : public Mode {
public:
    // digests: what the source's digest text holds, in order, one line each.
    PrintMode(const Options& options, std::vector<PrintedDigest> digests, Console& console)
        : Mode(console), options_(options), digests_(std::move(digests))
    {
    }

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    const Options& options_;
    std::vector<PrintedDigest> digests_;
    bool given_ = false;
    int status_ = 0;
};

}  // namespace mdsum
