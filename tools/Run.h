// One run of mdsum, whatever its mode: the names a mode gives are digested
// through one source, and each outcome goes back to the mode, in order.
#pragma once

#include <cstddef>
#include <vector>

#include "tools/Console.h"
#include "tools/DigestSource.h"
#include "tools/Options.h"
#include "tools/Runner.h"
#include "tools/System.h"

namespace mdsum {

// What a mode does with a run: it names the files, in batches, and reports
// each one's outcome.
class Mode {
public:
    virtual ~Mode() = default;
    // The next batch of names, in order; false once there are none.
    virtual bool Next(std::vector<RunItem>& items) = 0;
    // Each item of the batch in order, with its outcome.
    virtual void Report(std::size_t item, Outcome&& outcome) = 0;
    // The exit status once Next has given false.
    virtual int Status() const = 0;
};

// Digests every batch of the mode through source, drawing progress on the
// console while it waits; returns the mode's status.
int RunMode(Mode& mode, const DigestSource& source, unsigned jobs, unsigned lanes, Console& console);

// Everything after the command line: the source (the plug-in, the service's
// lanes or the service), the mode (print or check), the run and its exit
// status.
int Run(Options options, const sys::StandardStreams& streams);

}  // namespace mdsum
