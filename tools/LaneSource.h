// Digests several files at once through the service's batch (THashBatch):
// each lane reads its own file into its own buffer, which the batch digests
// in place, and a lane whose file has ended takes the next file at once.
// Only the speed differs from ServiceSource (with several algorithms, from
// MultiSource): digests, order, messages and errors are those of each file
// digested alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/MultiSource.h"
#include "tools/ServiceSource.h"

namespace mdsum {

class LaneSource final : public DigestSource {
public:
    // Whether the batch digests the algorithm in more than one lane.
    static bool Serves(std::int32_t id);

    LaneSource(std::int32_t id, bool stdinClosed);
    // The digests of every algorithm of ids (id among them) from one read,
    // back to back in that order, as MultiSource gives them: id's through
    // the lanes, the others' through the service beside each lane.
    LaneSource(std::int32_t id, std::vector<std::int32_t> ids, bool stdinClosed);

    const std::string& Name() const override { return multi_ ? multi_->Name() : single_.Name(); }
    std::size_t DigestLength() const override { return multi_ ? multi_->DigestLength() : single_.DigestLength(); }
    unsigned Lanes() const override { return lanes_; }
    void Digest(Work& work, unsigned lanes) const override;

private:
    // A file digested on its own: a lone file, standard input, a worker given one lane.
    Outcome DigestAlone(std::size_t item, Work& work) const;

    ServiceSource single_;
    std::unique_ptr<MultiSource> multi_;  // with several algorithms
    std::vector<std::int32_t> ids_;       // with several algorithms: all of them, in order
    std::vector<std::int32_t> others_;    // with several algorithms: those beside the lanes
    unsigned lanes_;
};

}  // namespace mdsum
