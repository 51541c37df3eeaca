// mdsum without --check: a digest line for every file named, in order.
#pragma once

#include "tools/Run.h"

namespace mdsum {

class PrintMode final : public Mode {
public:
    PrintMode(const Options& options, const DigestSource& source, Console& console)
        : options_(options), source_(source), console_(console)
    {
    }

    bool Next(std::vector<RunItem>& items) override;
    void Report(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    const Options& options_;
    const DigestSource& source_;
    Console& console_;
    bool given_ = false;
    int status_ = 0;
};

}  // namespace mdsum
