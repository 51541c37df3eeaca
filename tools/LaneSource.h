// Digests several files at once through the service's batch (THashBatch):
// each lane reads its own file into its own buffer, which the batch digests
// in place, and a lane whose file has ended takes the next file at once.
// Only the speed differs from MultiSource: digests, order, messages and
// errors are those of each file digested alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/MultiSource.h"

namespace mdsum {

class LaneSource final : public DigestSource {
public:
    // Whether the batch digests the algorithm in more than one lane.
    static bool Serves(std::int32_t id);

    // The digests of every algorithm of ids (id among them; {id} for id's
    // alone) from one read, back to back in that order, as MultiSource gives
    // them: id's through the lanes, the others' through the service beside
    // each lane. rules: as for MultiSource.
    LaneSource(std::int32_t id, std::vector<std::int32_t> ids, ReadRules rules);

    const std::string& Name() const override { return alone_.Name(); }
    std::size_t DigestLength() const override { return alone_.DigestLength(); }
    unsigned Lanes() const override { return lanes_; }
    void Digest(Work& work, unsigned lanes) const override;

private:
    // A file digested on its own: a lone file, standard input, a worker given one lane.
    Outcome DigestAlone(std::size_t item, Work& work) const;

    std::int32_t id_;                   // the algorithm of the lanes
    ReadRules rules_;
    MultiSource alone_;                 // the same digests of a file read on its own
    std::vector<std::int32_t> ids_;     // every algorithm, in order
    std::vector<std::int32_t> others_;  // those beside the lanes; empty with one algorithm
    unsigned lanes_;
};

}  // namespace mdsum
