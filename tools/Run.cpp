#include "tools/Run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/FileIO.h"
#include "service/Algorithms.h"
#include "tools/CheckMode.h"
#include "tools/LaneSource.h"
#include "tools/MultiSource.h"
#include "tools/PluginLoader.h"
#include "tools/PrintMode.h"
#include "tools/Process.h"
#include "tools/Runner.h"
#include "tools/ServiceSource.h"
#include "tools/SystemReason.h"
#include "tools/Walk.h"

namespace mdsum {
namespace {

// One source of a run, with the lanes each of its workers reads at once.
struct Source {
    std::unique_ptr<DigestSource> source;
    unsigned lanes = 1;
};

// The service's digests of one algorithm, through its lanes where the batch
// serves the algorithm.
std::unique_ptr<DigestSource> ServiceFor(std::int32_t id, bool stdinClosed)
{
    if (LaneSource::Serves(id))
        return std::make_unique<LaneSource>(id, stdinClosed);
    return std::make_unique<ServiceSource>(id, stdinClosed);
}

// The plug-in; null (after saying why) when it cannot be used.
std::unique_ptr<DigestSource> PluginFor(const Options& options)
{
    std::string error;
    std::unique_ptr<DigestSource> plugin = LoadPlugin(options.pluginPath, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
        return nullptr;
    }
    const char* asked = CryptoAPI::FindAlgorithm(options.algorithm)->Name;
    if (options.algorithmGiven && !CryptoAPI::EqualIgnoringAsciiCase(asked, plugin->Name())) {
        std::fprintf(stderr, "%s: --algorithm %s conflicts with the plug-in's algorithm %s\n",
                     options.program.c_str(), asked, plugin->Name().c_str());
        return nullptr;
    }
    return plugin;
}

// The sources of a run, the one of untagged lines and printed digests
// first: the plug-in alone; when printing, the service for the one
// algorithm, or for all of them in one read; when checking, the service for
// every algorithm, since each tagged line has its own. Empty when the
// plug-in cannot be used.
std::vector<Source> MakeSources(const Options& options, bool stdinClosed)
{
    std::vector<Source> sources;
    if (options.usePlugin) {
        if (std::unique_ptr<DigestSource> plugin = PluginFor(options))
            sources.push_back({std::move(plugin)});
    } else if (!options.check && options.algorithms.size() > 1) {
        // The algorithm with the most lanes through them, the others beside
        // each lane; with none in lanes, all from one read, file by file.
        std::unique_ptr<DigestSource> best;
        for (const std::int32_t id : options.algorithms)
            if (LaneSource::Serves(id))
                if (auto laned = std::make_unique<LaneSource>(id, options.algorithms, stdinClosed);
                    best == nullptr || laned->Lanes() > best->Lanes())
                    best = std::move(laned);
        if (best == nullptr)
            best = std::make_unique<MultiSource>(options.algorithms, stdinClosed);
        sources.push_back({std::move(best)});
    } else {
        sources.push_back({ServiceFor(options.algorithm, stdinClosed)});
        if (options.check)
            for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
                if (row.Id != options.algorithm)
                    sources.push_back({ServiceFor(row.Id, stdinClosed)});
    }
    for (Source& s : sources)
        s.lanes = options.sequential ? 1 : CapLanesByDescriptors(options.jobs, s.source->Lanes(), options.heldDirectories);
    return sources;
}

// What a printed line shows of each digest a source's text holds.
std::vector<PrintedDigest> PrintedDigests(const Options& options, const DigestSource& source)
{
    if (options.usePlugin || options.algorithms.size() == 1)
        return {{source.Name(), source.DigestLength()}};
    std::vector<PrintedDigest> digests;
    for (const std::int32_t id : options.algorithms) {
        const CryptoAPI::TAlgorithmInfo* row = CryptoAPI::FindAlgorithm(id);
        digests.push_back({row->Name, row->HexLength});
    }
    return digests;
}

// Keeps the outcomes of a part of a batch in their places in it, and
// shows the progress of each as of its place.
class Gather final : public RunSink {
public:
    // places: each item's place in outcomes; outcomes[0] is the batch's item begin.
    Gather(Mode& mode, std::size_t begin, const std::vector<std::size_t>& places, std::vector<Outcome>& outcomes)
        : mode_(mode), begin_(begin), places_(places), outcomes_(outcomes)
    {
    }
    void Emit(std::size_t item, Outcome&& outcome) override { outcomes_[places_[item]] = std::move(outcome); }
    void Waiting(std::size_t item, const Progress& progress) override
    {
        mode_.Waiting(begin_ + places_[item], progress);
    }
    void MayWait() override { mode_.MayWait(); }

private:
    Mode& mode_;
    std::size_t begin_;
    const std::vector<std::size_t>& places_;
    std::vector<Outcome>& outcomes_;
};

bool IsStream(const RunItem& item)
{
    return item.wanted && IsStreamItem(item);
}

// Digests the mode's batch. A batch of one source goes to it whole; a batch
// of several (a list of mixed algorithms) goes to each source in turn with
// its own items, so that lanes still serve their algorithm, and the outcomes
// are handed back in the batch's order. A stream is a part of its own, in
// its place, since two of its names may be one stream.
void RunBatch(Mode& mode, const std::vector<Source>& sources, unsigned jobs)
{
    const std::vector<RunItem>& batch = mode.Batch();
    const auto wanted = std::find_if(batch.begin(), batch.end(), [](const RunItem& i) { return i.wanted; });
    const std::size_t first = wanted == batch.end() ? 0 : wanted->source;
    const bool mixed = std::any_of(batch.begin(), batch.end(),
                                   [&](const RunItem& i) { return i.wanted && i.source != first; });
    if (!mixed) {
        RunOrdered(*sources[first].source, batch, jobs, sources[first].lanes, mode);
        return;
    }
    for (std::size_t begin = 0; begin < batch.size();) {
        std::size_t end = begin + 1;
        if (!IsStream(batch[begin]))
            while (end < batch.size() && !IsStream(batch[end]))
                ++end;
        std::vector<Outcome> outcomes(end - begin);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            std::vector<RunItem> part;
            std::vector<std::size_t> places;
            for (std::size_t i = begin; i < end; ++i)
                if (batch[i].wanted && batch[i].source == s) {
                    part.push_back(batch[i]);
                    places.push_back(i - begin);
                }
            if (part.empty())
                continue;
            Gather gather(mode, begin, places, outcomes);
            RunOrdered(*sources[s].source, part, jobs, sources[s].lanes, gather);
        }
        for (std::size_t i = begin; i < end; ++i)
            mode.Emit(i, std::move(outcomes[i - begin]));
        begin = end;
    }
}

// Digests every batch of the mode; returns the mode's status.
int RunMode(Mode& mode, const std::vector<Source>& sources, unsigned jobs)
{
    while (mode.NextBatch())
        RunBatch(mode, sources, jobs);
    return mode.Status();
}

}  // namespace

int Run(Options options, const sys::StandardStreams& streams)
{
    // The walk's directories held open count against the descriptor limit
    // before the jobs' files do.
    options.heldDirectories = options.recursive ? sys::WalkHeldDirectories(sys::DescriptorRoom()) : 0;
    options.jobs = CapJobsByDescriptors(options.jobs, options.heldDirectories);
    const std::vector<Source> sources = MakeSources(options, streams.inClosed);
    if (sources.empty())
        return 2;
    unsigned lanes = 1;
    for (const Source& s : sources)
        lanes = std::max(lanes, s.lanes);

    Console console(options.program, !options.quiet && !options.status, streams.outClosed);
    try {
        int status = 0;
        if (options.check) {
            // Lines checked at once with jobs or lanes: enough to fill every
            // lane of every job, few enough that memory does not grow with
            // the list.
            const std::size_t batch = options.jobs <= 1 && lanes <= 1
                                          ? 1
                                          : std::max<std::size_t>(16, 2 * std::size_t{lanes}) * std::max(options.jobs, 1u);
            std::vector<const DigestSource*> checked;
            for (const Source& s : sources)
                checked.push_back(s.source.get());
            CheckMode mode(options, std::move(checked), console, streams.inClosed, batch);
            status = RunMode(mode, sources, options.jobs);
        } else {
            PrintMode mode(options, PrintedDigests(options, *sources.front().source), console, streams.inClosed);
            status = RunMode(mode, sources, options.jobs);
        }
        // As md5sum: standard input was read and failed, so closing it fails too.
        const bool stdinRead = !options.usePlugin || options.check;
        if (streams.inClosed && stdinRead &&
            std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
            console.Error("standard input: " + SystemReason(Platform::FileErrorClosedStream()));
            status = 1;
        }
        return console.Close() ? status : 1;
    } catch (const WriteFailed&) {
        return 1;  // already reported
    } catch (const std::bad_alloc&) {
        // The run cannot go on: what is finished goes out, then a fixed
        // text, since nothing may be allocated now.
        (void)console.Close();
        int err = 0;
        (void)sys::WriteAll(sys::Stream::Err, options.program, err);
        (void)sys::WriteAll(sys::Stream::Err, ": memory exhausted\n", err);
        return 1;
    }
}

}  // namespace mdsum
