#include "tools/Run.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "platform/FileIO.h"
#include "service/Algorithms.h"
#include "tools/CheckMode.h"
#include "tools/LaneSource.h"
#include "tools/PluginLoader.h"
#include "tools/PrintMode.h"
#include "tools/ServiceSource.h"

namespace mdsum {
namespace {

// The plug-in, when one is asked for; else the service, through its lanes
// where the batch serves the algorithm. Null (after saying why) when the
// plug-in cannot be used.
std::unique_ptr<DigestSource> MakeSource(const Options& options, bool stdinClosed)
{
    if (!options.usePlugin) {
        if (LaneSource::Serves(options.algorithm))
            return std::make_unique<LaneSource>(options.algorithm, stdinClosed);
        return std::make_unique<ServiceSource>(options.algorithm, stdinClosed);
    }
    std::string error;
    std::unique_ptr<DigestSource> plugin = LoadPlugin(options.pluginPath, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "mdsum: %s\n", error.c_str());
        return nullptr;
    }
    const char* asked = CryptoAPI::FindAlgorithm(options.algorithm)->Name;
    if (options.algorithmGiven && !CryptoAPI::EqualIgnoringAsciiCase(asked, plugin->Name())) {
        std::fprintf(stderr, "mdsum: --algorithm %s conflicts with the plug-in's algorithm %s\n", asked,
                     plugin->Name().c_str());
        return nullptr;
    }
    return plugin;
}

// Digests every batch of the mode through source; returns the mode's status.
int RunMode(Mode& mode, const DigestSource& source, unsigned jobs, unsigned lanes)
{
    while (mode.NextBatch())
        RunOrdered(source, mode.Batch(), jobs, lanes, mode);
    return mode.Status();
}

}  // namespace

int Run(Options options, const sys::StandardStreams& streams)
{
    options.jobs = CapJobsByDescriptors(options.jobs);
    const std::unique_ptr<DigestSource> source = MakeSource(options, streams.inClosed);
    if (source == nullptr)
        return 2;
    const unsigned lanes = CapLanesByDescriptors(options.jobs, source->Lanes());

    Console console(!options.quiet && !options.status, streams.outClosed);
    try {
        int status = 0;
        if (options.check) {
            // Lines checked at once with jobs or lanes: enough to fill every
            // lane of every job, few enough that memory does not grow with
            // the list.
            const std::size_t batch = options.jobs <= 1 && lanes <= 1
                                          ? 1
                                          : std::max<std::size_t>(16, 2 * std::size_t{lanes}) * std::max(options.jobs, 1u);
            CheckMode mode(options, *source, console, streams.inClosed, batch);
            status = RunMode(mode, *source, options.jobs, lanes);
        } else {
            PrintMode mode(options, *source, console);
            status = RunMode(mode, *source, options.jobs, lanes);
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
        (void)sys::WriteAll(sys::Stream::Err, "mdsum: memory exhausted\n", err);
        return 1;
    }
}

}  // namespace mdsum
