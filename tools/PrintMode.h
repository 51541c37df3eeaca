// mdsum without --check: a digest line for every file named, in order; with
// --recursive, for every file under each directory named.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/Run.h"
#include "tools/Walk.h"

namespace mdsum {

class PrintMode final : public Mode {
public:
    PrintMode(const Options& options, const DigestSource& source, Console& console);
    ~PrintMode() override;

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    const Options& options_;
    const DigestSource& source_;
    std::size_t nextOperand_ = 0;
    std::unique_ptr<sys::TreeWalk> walk_;  // the directory operand being walked
    std::vector<std::string> reasons_;     // per batch item: why the walk could not give it
    int status_ = 0;
};

}  // namespace mdsum
