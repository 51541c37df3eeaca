// mdsum without --check: a digest line for every file named, in order; with
// --recursive, for every file under each directory named.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/Exclusions.h"
#include "tools/Mode.h"
#include "tools/Options.h"
#include "tools/Walk.h"

namespace mdsum {

// One digest of those a source gives for each file: its tag and its hex length.
struct PrintedDigest {
    std::string name;
    std::size_t length = 0;
};

class PrintMode final : public Mode {
public:
    // digests: what the source's digest text holds, in order, one line each.
    PrintMode(const Options& options, std::vector<PrintedDigest> digests, Console& console);
    ~PrintMode() override;

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    const Options& options_;
    std::vector<PrintedDigest> digests_;
    const Exclusions exclusions_;
    std::size_t nextOperand_ = 0;
    std::unique_ptr<sys::TreeWalk> walk_;  // the directory operand being walked
    std::vector<std::string> reasons_;     // per batch item: why the walk could not give it
    int status_ = 0;
};

}  // namespace mdsum
