// mdsum without --check: a digest line for every file named, in order.
#pragma once

#include "tools/Run.h"

namespace mdsum {

class PrintMode final : public Mode {
public:
    PrintMode(const Options& options, const DigestSource& source, Console& console)
        : Mode(console), options_(options), source_(source)
    {
    }

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    const Options& options_;
    const DigestSource& source_;
    bool given_ = false;
    int status_ = 0;
};

}  // namespace mdsum
