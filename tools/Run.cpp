#include "tools/Run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/FileIO.h"
#include "service/Algorithms.h"
#include "tools/CheckMode.h"
#include "tools/FileReader.h"
#include "tools/LaneSource.h"
#include "tools/MultiSource.h"
#include "tools/Names.h"
#include "tools/Output.h"
#include "tools/PluginLoader.h"
#include "tools/PrintMode.h"
#include "tools/Process.h"
#include "tools/Runner.h"
#include "tools/SystemReason.h"
#include "tools/Terminal.h"
#include "tools/UpdateMode.h"
#include "tools/Walk.h"

namespace mdsum {
namespace {

// The service's digests of one algorithm, through its lanes where the batch
// serves the algorithm.
std::unique_ptr<DigestSource> ServiceFor(std::int32_t id, const ReadRules& rules)
{
    if (LaneSource::Serves(id))
        return std::make_unique<LaneSource>(id, std::vector{id}, rules);
    return std::make_unique<MultiSource>(std::vector{id}, rules);
}

// The plug-in; null (after saying why) when it cannot be used.
std::unique_ptr<DigestSource> PluginFor(const Options& options, const FileIdentity& output)
{
    std::string error;
    std::unique_ptr<DigestSource> plugin = LoadPlugin(options.pluginPath, output, error);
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
// every algorithm, since each tagged line has its own (for -a's alone when
// other tags are refused). Empty when the plug-in cannot be used.
std::vector<RunSource> MakeSources(const Options& options, const ReadRules& rules)
{
    std::vector<RunSource> sources;
    if (options.usePlugin) {
        if (std::unique_ptr<DigestSource> plugin = PluginFor(options, rules.output))
            sources.push_back({std::move(plugin), 1, false});
    } else if (!options.check && options.algorithms.size() > 1) {
        // The algorithm with the most lanes through them, the others beside
        // each lane; with none in lanes, all from one read, file by file.
        std::unique_ptr<DigestSource> best;
        for (const std::int32_t id : options.algorithms)
            if (LaneSource::Serves(id))
                if (auto laned = std::make_unique<LaneSource>(id, options.algorithms, rules);
                    best == nullptr || laned->Lanes() > best->Lanes())
                    best = std::move(laned);
        if (best == nullptr)
            best = std::make_unique<MultiSource>(options.algorithms, rules);
        sources.push_back({std::move(best)});
    } else {
        sources.push_back({ServiceFor(options.algorithm, rules)});
        if (options.check && !options.ownTagOnly)
            for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms())
                if (row.Id != options.algorithm)
                    sources.push_back({ServiceFor(row.Id, rules)});
    }
    for (RunSource& s : sources)
        s.lanes = options.sequential ? 1 : CapLanesByDescriptors(options.jobs, s.source->Lanes(), options.heldDirectories);
    return sources;
}

// Says so of each input named before the run (an operand, a list, the
// --files0-from list, the plug-in, standard input) that is the file at
// output, which -o would empty before it is read; false when there is one.
bool NoInputIsOutput(const Options& options, bool stdinClosed, const std::string& output)
{
    FileIdentity out;
    if (!sys::IdentifyFile(output, out))
        return true;  // none yet, or no regular file: emptying it loses nothing
    std::vector<std::string> names = options.files;
    if (names.empty() && !options.files0Given)
        names.push_back("-");
    if (options.files0Given)
        names.push_back(options.files0From);
    if (options.usePlugin) {
        names.push_back(options.pluginPath);
        if (std::string loaded = ResolvePluginPath(options.pluginPath); loaded != options.pluginPath)
            names.push_back(std::move(loaded));
    }
    bool none = true;
    for (const std::string& name : names) {
        FileIdentity in;
        if (name == "-") {
            Platform::FileInfo info;
            int err = 0;
            if (stdinClosed || !Platform::FileDescribe(sys::StandardInput(), &info, &err) ||
                info.kind != Platform::FileKind::Regular || (info.device == 0 && info.inode == 0))
                continue;
            in = {info.device, info.inode, true};
        } else if (!sys::IdentifyFile(name, in)) {
            continue;
        }
        if (in.device == out.device && in.inode == out.inode) {
            std::fprintf(stderr, "%s: %s: %s\n", options.program.c_str(),
                         name == "-" ? "standard input" : QuoteName(name).c_str(), kInputIsOutput);
            none = false;
        }
    }
    return none;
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

// With -j 0, how many jobs small files are spread over. Small files cost
// the system calls that open and close them more than their digests, so
// every processor is worth a job, less two: the thread that prints the lines
// in order and the one that walks the tree each keep a processor, since a
// worker that takes theirs leaves the other workers waiting for them at the
// batch's end (with four processors or fewer, every one). That holds while
// each worker opens its files in a descriptor table of its own
// (OwnDescriptorTable). Where they share the process's table, every open and
// close takes its lock, and with a cheap digest (MD5) past about six threads
// they wait for it more than they work: then six jobs are tried on the next
// full batch as well, and whichever read faster is kept (bench/README.md).
class SmallFileJobs {
public:
    explicit SmallFileJobs(unsigned all) : jobs_{all > 4 ? all - 2 : all, std::min(all, kFew)} {}

    // The jobs for the next batch; trial: its time is to be told (Took).
    unsigned Next(bool& trial) const
    {
        trial = tried_ == 0 || (tried_ == 1 && jobs_[1] < jobs_[0]);
        if (tried_ < 2)
            return jobs_[trial ? tried_ : 0];
        return jobs_[rate_[1] > rate_[0] ? 1 : 0];
    }
    // What a trial batch of `files` took, and whether its workers shared
    // the process's descriptor table.
    void Took(std::uint64_t files, std::chrono::steady_clock::duration took, bool sharedTable)
    {
        if (files < kTrialFiles)
            return;  // too few to tell: tried again on the next batch
        const double seconds = std::max(std::chrono::duration<double>(took).count(), 1e-9);
        rate_[tried_] = static_cast<double>(files) / seconds;
        tried_ = tried_ == 0 && !sharedTable ? 2 : tried_ + 1;
    }

private:
    static constexpr unsigned kFew = 6;
    static constexpr std::uint64_t kTrialFiles = 4096;
    unsigned jobs_[2];
    double rate_[2] = {0, 0};  // files a second
    int tried_ = 0;
};

// Digests every batch of the mode; returns the mode's status. With -j 0 each
// batch's files are spread by the work: while the files read so far are
// small (a read each, on average), over every job of SmallFileJobs' choice,
// each taking its share up to its lanes; when they are larger, filling the
// lanes of as few of every processor's jobs as it takes. Before any file
// has been read, the names of a walk or a list are taken as small, those of
// the command line as large.
int RunMode(Mode& mode, const std::vector<RunSource>& sources, const Options& options)
{
    RunTally read;
    SmallFileJobs smallJobs(options.jobs);
    const bool smallFirst = options.recursive || options.files0Given;
    while (mode.NextBatch()) {
        const bool small = read.files == 0 ? smallFirst : read.bytes / read.files <= FileReader::kReadBytes;
        const bool spreadSmall = options.jobsByWork && small;
        bool trial = false;
        const unsigned jobs = spreadSmall ? smallJobs.Next(trial) : options.jobs;
        const auto start = std::chrono::steady_clock::now();
        const RunTally batch =
            RunOrdered(sources, mode.Batch(), jobs, mode, spreadSmall ? Spread::EveryJob : Spread::FillLanes);
        if (trial)
            smallJobs.Took(batch.files, std::chrono::steady_clock::now() - start, batch.sharedTable);
        read.files += batch.files;
        read.bytes += batch.bytes;
    }
    return mode.Status();
}

}  // namespace

int Run(Options options, sys::StandardStreams streams)
{
    ReadRules rules;
    rules.stdinClosed = streams.inClosed;
    if (!options.outputFile.empty()) {
        // Nothing is emptied, and nothing written, when an input would be lost.
        if (!NoInputIsOutput(options, streams.inClosed, options.outputFile))
            return 1;
        if (std::string reason; !sys::OutputToFile(options.outputFile, rules.output, reason)) {
            std::fprintf(stderr, "%s: %s: %s\n", options.program.c_str(), QuoteName(options.outputFile).c_str(),
                         reason.c_str());
            return 1;
        }
        streams.outClosed = false;
    }
    // An update's digests are of the list's algorithm.
    ListForm form;
    if (options.update) {
        if (std::string error; !ReadListForm(options, form, error)) {
            std::fprintf(stderr, "%s: %s\n", options.program.c_str(), error.c_str());
            return 1;
        }
        options.algorithm = form.algorithm;
        options.algorithms.assign(1, form.algorithm);
    }
    // The walk's directories held open count against the descriptor limit
    // before the jobs' files do.
    const bool walks = options.recursive || !options.audits.empty();
    options.heldDirectories = walks ? sys::WalkHeldDirectories(sys::DescriptorRoom()) : 0;
    options.jobs = CapJobsByDescriptors(options.jobs, options.heldDirectories);
    const std::vector<RunSource> sources = MakeSources(options, rules);
    if (sources.empty())
        return 2;
    unsigned lanes = 1;
    for (const RunSource& s : sources)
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
            for (const RunSource& s : sources)
                checked.push_back(s.source.get());
            CheckMode mode(options, std::move(checked), console, streams.inClosed, batch);
            status = RunMode(mode, sources, options);
        } else if (options.update) {
            UpdateMode mode(options, std::move(form), console);
            status = RunMode(mode, sources, options);
        } else {
            PrintMode mode(options, PrintedDigests(options, *sources.front().source), console, streams.inClosed);
            status = RunMode(mode, sources, options);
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
