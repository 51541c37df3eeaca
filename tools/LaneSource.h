// Digests several files at once through the service's batch (THashBatch):
// each lane reads its own file into its own buffer, which the batch digests
// in place, and a lane whose file has ended takes the next file at once.
// Only the speed differs from ServiceSource: digests, order, messages and
// errors are those of each file digested alone.
#pragma once

#include <cstdint>
#include <string>

#include "tools/ServiceSource.h"

namespace mdsum {

class LaneSource final : public DigestSource {
public:
    // Whether the batch digests the algorithm in more than one lane.
    static bool Serves(std::int32_t id);

    LaneSource(std::int32_t id, bool stdinClosed);

    const std::string& Name() const override { return single_.Name(); }
    std::size_t DigestLength() const override { return single_.DigestLength(); }
    unsigned Lanes() const override { return lanes_; }
    void Digest(Work& work, unsigned lanes) const override;

private:
    ServiceSource single_;  // a lone file, and a worker given one lane
    unsigned lanes_;
};

}  // namespace mdsum
