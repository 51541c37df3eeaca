// mdsum: prints or checks MD2, MD4 and MD5 digests of files, in the formats
// and with the options of coreutils' md5sum, through the CryptoAPI service
// or through a digest plug-in as a host drives it.
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "service/CryptoAPI.h"
#include "tools/Check.h"
#include "tools/Console.h"
#include "tools/Digester.h"
#include "tools/Jobs.h"
#include "tools/Names.h"
#include "tools/Options.h"

namespace {

using namespace mdsum;

int PrintDigests(const Options& options, const Digester& digester, Console& console)
{
    const std::vector<std::string>& files = options.files;
    std::vector<Outcome> outcomes(files.size());
    std::vector<Progress> progress(files.size());
    std::vector<char> onCaller(files.size());
    std::size_t pooled = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        onCaller[i] = IsStream(files[i]) ? 1 : 0;
        pooled += onCaller[i] != 0 ? 0u : 1u;
    }
    const unsigned lanes = LanesPerJob(options.lanes, options.jobs, pooled);
    int status = 0;
    RunOrdered(
        files.size(), options.jobs, onCaller,
        [&](std::size_t i) {
            outcomes[i] = digester.Digest(files[i], progress[i], [&, i] { console.Waiting(files[i], progress[i]); });
        },
        [&](const Share& share) {
            digester.DigestMany({share.take, [&](std::size_t i) -> const std::string& { return files[i]; },
                                 [&](std::size_t i) -> Progress& { return progress[i]; },
                                 [&](std::size_t i, Outcome&& out) {
                                     outcomes[i] = std::move(out);
                                     share.finished(i);
                                 },
                                 share.tick},
                                lanes);
        },
        [&](std::size_t i) {
            const Outcome out = std::move(outcomes[i]);
            if (out.ok) {
                console.Out(
                    FormatLine(digester.Name(), out.digest, files[i], options.tag, options.binary, options.zero));
            } else {
                console.Error(QuoteName(files[i]) + ": " + out.reason);
                status = 1;
            }
        },
        [&](std::size_t i) { console.Waiting(files[i], progress[i]); }, std::chrono::milliseconds(250));
    return status;
}

int Run(int argc, char** argv)
{
    const StandardStreams closed = ReserveStandardStreams();
    std::setlocale(LC_ALL, "");  // names in messages are quoted as the locale prints them

    Options options;
    if (const int exitNow = ParseOptions(argc, argv, options); exitNow >= 0)
        return exitNow;
    if (options.exitText != nullptr)
        return WriteOutNow(options.exitText, closed.outClosed) ? 0 : 1;
    options.jobs = CapJobsByDescriptors(options.jobs);

    std::unique_ptr<Digester> digester;
    if (options.usePlugin) {
        std::string error;
        digester = LoadPluginDigester(options.pluginPath, error);
        if (digester == nullptr) {
            std::fprintf(stderr, "mdsum: %s\n", error.c_str());
            return 2;
        }
        const char* asked = CryptoAPI::AlgorithmName(options.algorithm);
        if (options.algorithmGiven && strcasecmp(asked, digester->Name().c_str()) != 0) {
            std::fprintf(stderr, "mdsum: --algorithm %s conflicts with the plug-in's algorithm %s\n", asked,
                         digester->Name().c_str());
            return 2;
        }
    } else {
        digester = MakeServiceDigester(options.algorithm, closed.inClosed);
    }
    options.lanes = CapLanesByDescriptors(options.jobs, digester->Lanes());

    Console console(!options.quiet && !options.status, closed.outClosed);
    try {
        int status =
            options.check ? RunCheck(options, *digester, console, closed.inClosed) : PrintDigests(options, *digester, console);
        // As md5sum: standard input was read and failed, so closing it fails too.
        const bool stdinRead = !options.usePlugin || options.check;
        if (closed.inClosed && stdinRead &&
            std::find(options.files.begin(), options.files.end(), "-") != options.files.end()) {
            console.Error(std::string("standard input: ") + std::strerror(EBADF));
            status = 1;
        }
        return console.Close() ? status : 1;
    } catch (const WriteFailed&) {
        return 1;  // already reported
    }
}
}  // namespace

int main(int argc, char** argv)
{
    // Nothing thrown (out of memory while parsing, say) ends mdsum unexplained.
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mdsum: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "mdsum: unexpected failure\n");
    }
    return 2;
}
