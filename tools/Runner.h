// Works through numbered names with their digest sources, on up to `jobs`
// threads, and hands the outcomes back in order on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/DigestSource.h"
#include "tools/Walk.h"

namespace mdsum {

// One digest source of a run, with the lanes each of its workers reads at once.
struct RunSource {
    std::unique_ptr<DigestSource> source;
    unsigned lanes = 1;
    // Whether its workers may each open files in a descriptor table of
    // their own (OwnDescriptorTable): not for a plug-in's code, which may
    // open a descriptor on one thread and use it on another.
    bool ownTables = true;
};

// One name of a run; one that is not wanted is only handed back, in its place.
struct RunItem {
    std::string name;
    bool wanted = true;
    std::size_t source = 0;  // which of a run's digest sources digests it
    std::string path{};      // what the system opens, when not name (a walk's entry by its full path)
    // A walk found it a regular file (or a link to one), so it is no stream;
    // dir, when set, holds its directory open and name.substr(base) is its
    // entry there.
    bool listed = false;
    std::shared_ptr<const sys::Directory> dir{};
    std::size_t base = 0;
};

// The name item is opened by.
inline const std::string& OpenedName(const RunItem& item)
{
    return item.path.empty() ? item.name : item.path;
}


// What the caller of RunOrdered sees of the run.
class RunSink {
public:
    // Called for item 0, 1, ... in order, each as soon as it and those before
    // it are done; an item not wanted has an empty outcome.
    virtual void Emit(std::size_t item, Outcome&& outcome) = 0;
    // Called while the caller waits for the item: after every read (every
    // round of reads into the lanes) when the item is read on the calling
    // thread, else about every quarter second.
    virtual void Waiting(std::size_t item, const Progress& progress) = 0;
    // Called before the caller starts on something that may wait without
    // bound (opening or reading a stream), every item before it emitted.
    virtual void MayWait() = 0;

protected:
    ~RunSink() = default;
};

// How the pooled files are spread over the jobs: filling each job's lanes,
// as few jobs as that takes (files that each take many reads, where a lane
// busy costs the same as a full batch step), or over every job (small files,
// where the time goes to system calls, which every job makes side by side).
enum class Spread { FillLanes, EveryJob };

// What RunOrdered read: the wanted items and the bytes read of them; and
// whether worker threads opened them in the one descriptor table of the
// process (tools/Threads.h: OwnDescriptorTable).
struct RunTally {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool sharedTable = false;
};

// Digests every wanted item through its source (sources[item.source]) and
// hands every item to sink.Emit in order. Standard input and streams
// (FIFOs, devices) are read on the calling thread, one at a time, after
// every item before them has been emitted, since two of their names may be
// one stream. The others go to up to `jobs` worker threads, each reading up
// to its source's `lanes` files at once: with too few files to give each
// job several, every job reads one file at a time; else, as spread says,
// only as many jobs start as it takes to give each its `lanes` files, or
// every job starts with its share of them. With jobs <= 1 no
// thread is started. Items of one source are emitted each as soon as it and
// those before it are done. Items of several sources (a list of mixed
// algorithms) go to each source in turn, a stretch up to the next stream at
// a time, so that lanes still serve their algorithm; each stretch is
// emitted once every source has done its part. What sink throws passes on
// once every worker has finished its current files and been joined.
RunTally RunOrdered(const std::vector<RunSource>& sources, const std::vector<RunItem>& items, unsigned jobs,
                    RunSink& sink, Spread spread = Spread::FillLanes);

// jobs, lowered so that the descriptors the jobs hold at once (one each,
// besides those already open, `reserved` for the walk's directories and a
// few for lists and the plug-in) stay within the process's limit.
unsigned CapJobsByDescriptors(unsigned jobs, std::uint64_t reserved = 0);

// lanes (files one job holds open at once), lowered so that jobs times
// lanes descriptors stay within the process's limit, as above; at least 1.
unsigned CapLanesByDescriptors(unsigned jobs, unsigned lanes, std::uint64_t reserved = 0);

}  // namespace mdsum
