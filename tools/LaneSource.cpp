#include "tools/LaneSource.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "service/Algorithms.h"
#include "service/CryptoAPI.h"
#include "service/HashBatch.h"
#include "tools/FileReader.h"

namespace mdsum {
namespace {

using namespace CryptoAPI;

// One lane: the file it reads. Each lane's reader holds one buffer of at
// most FileReader::kReadBytes, so a worker holds at most Lanes() of them
// (128 lanes, MD2 with AVX-512: 16 MiB), besides the batch's own lane
// state.
struct Lane {
    std::size_t item = 0;
    FileReader reader;  // closed while the lane is free
    std::unique_ptr<RunningDigests> others;  // the other algorithms' digests of its file
};

// The lanes the best kernel for id advances at once; 0 for an id that names
// no algorithm.
unsigned KernelLanes(std::int32_t id)
{
    return FindAlgorithm(id) != nullptr ? THashBatch(static_cast<TAlgorithm>(id)).Lanes() : 0;
}

}  // namespace

bool LaneSource::Serves(std::int32_t id)
{
    return KernelLanes(id) > 1;
}

LaneSource::LaneSource(std::int32_t id, std::vector<std::int32_t> ids, ReadRules rules)
    : id_(id), rules_(rules), alone_(ids, rules), ids_(std::move(ids)),
      lanes_(std::max(KernelLanes(id), 1u))
{
    for (const std::int32_t other : ids_)
        if (other != id)
            others_.push_back(other);
}

Outcome LaneSource::DigestAlone(std::size_t item, Work& work) const
{
    return alone_.DigestOne(work.Name(item), work.Where(item), work.ProgressOf(item), work);
}

void LaneSource::Digest(Work& work, unsigned lanes) const
{
    lanes = std::min(lanes_, lanes);
    if (lanes < 2) {
        for (std::size_t i; work.Take(i);)
            work.Done(i, DigestAlone(i, work));
        return;
    }
    // A lone file takes the single-lane path: claim two before opening any.
    std::size_t claimed[2];
    if (!work.Take(claimed[0]))
        return;
    if (!work.Take(claimed[1])) {
        work.Done(claimed[0], DigestAlone(claimed[0], work));
        return;
    }
    std::size_t used = 0;
    const auto claim = [&](std::size_t& i) {
        if (used < 2) {
            i = claimed[used++];
            return true;
        }
        return work.Take(i);
    };

    // The lane's digest, with several algorithms every digest in their order.
    // The text is one string for every file, so that its storage serves them all.
    std::string text;
    const auto compose = [&](Lane& slot) {
        if (others_.empty())
            return Digested(text);
        const std::vector<std::string> others = slot.others->Final();
        std::string all;
        for (std::size_t i = 0, next = 0; i < ids_.size(); ++i)
            all += ids_[i] == id_ ? text : others[next++];
        return Digested(all);
    };

    THashBatch batch(static_cast<TAlgorithm>(id_), lanes);
    std::vector<Lane> slots(batch.Lanes());
    unsigned busy = 0;
    bool fed = false;  // a lane was fed since the last tick

    // Frees the lane and hands its file's outcome back.
    const auto end = [&](int lane, Outcome&& out) {
        Lane& slot = slots[static_cast<std::size_t>(lane)];
        if (batch.Busy(lane))
            batch.Cancel(lane);
        slot.reader.Close();
        slot.others.reset();
        --busy;
        work.Done(slot.item, std::move(out));
    };

    // Reads the lane's next chunk and feeds it, or at the end of its file
    // finishes the lane; an error ends it.
    const auto advance = [&](int lane) {
        FileReader& reader = slots[static_cast<std::size_t>(lane)].reader;
        Outcome out;
        try {
            std::span<const unsigned char> chunk;
            std::string reason;
            if (!reader.Next(chunk, out)) {
                // out is the failure
            } else if (!chunk.empty()) {
                batch.Feed(lane, chunk.data(), static_cast<std::uint32_t>(chunk.size()));
                // A file known to end here ends in the lanes: its last
                // blocks go through the kernel with the others, not
                // through the single-lane engine in Finish.
                if (reader.AtEnd())
                    batch.End(lane);
                if (slots[static_cast<std::size_t>(lane)].others)
                    slots[static_cast<std::size_t>(lane)].others->Update(chunk);
                fed = true;
                return;
            } else if (!reader.Unchanged(reason)) {
                out = Failed(std::move(reason));
            } else {
                batch.Finish(lane, text);
                out = compose(slots[static_cast<std::size_t>(lane)]);
            }
        } catch (const std::bad_alloc&) {
            out = OutOfMemory();
        }
        end(lane, std::move(out));
    };

    // The files opened in one round of the loop below start their reading
    // at one reading of the clock, taken at the first open.
    std::int64_t roundNs = 0;

    // Opens the file into a free lane and reads its first chunk; an open
    // that fails is the file's outcome.
    const auto start = [&](std::size_t item) {
        const std::string& name = work.Name(item);
        if (name == "-") {
            work.Done(item, DigestAlone(item, work));
            return;
        }
        const int lane = batch.Start();
        Lane& slot = slots[static_cast<std::size_t>(lane)];
        if (!others_.empty()) {
            try {
                slot.others = std::make_unique<RunningDigests>(others_);
            } catch (const std::bad_alloc&) {
                batch.Cancel(lane);
                work.Done(item, Failed(kOutOfMemory));
                return;
            }
        }
        Outcome failure;
        if (roundNs == 0)
            roundNs = SteadyNowNs();
        if (!slot.reader.Open(name, work.Where(item), rules_, work.ProgressOf(item), failure, roundNs)) {
            batch.Cancel(lane);
            slot.others.reset();
            work.Done(item, std::move(failure));
            return;
        }
        slot.item = item;
        ++busy;
        advance(lane);
    };

    for (bool more = true;;) {
        for (unsigned lane = 0; lane < batch.Lanes(); ++lane)
            if (slots[lane].reader.IsOpen() && batch.Pending(static_cast<int>(lane)) == 0)
                advance(static_cast<int>(lane));
        roundNs = 0;
        for (std::size_t item; more && busy < batch.Lanes();)
            if ((more = claim(item)))
                start(item);
        if (busy == 0)
            return;
        // One tick a round of reads, not one a read: with many small files
        // in the lanes, a tick (the progress check, a clock read) a file
        // would cost more than the file's own bookkeeping.
        if (std::exchange(fed, false))
            work.Tick();
        batch.Run();
    }
}

}  // namespace mdsum
