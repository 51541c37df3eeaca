// One run of mdsum, whatever its mode: the names a mode gives are digested
// through the run's sources, and each outcome goes back to the mode, in order.
#pragma once

#include "tools/Options.h"
#include "tools/Terminal.h"

namespace mdsum {

// Everything after the command line: the output (-o), the source (the
// plug-in, the service's lanes or the service), the mode (print, check or
// update), the run and its exit status.
int Run(Options options, sys::StandardStreams streams);

}  // namespace mdsum
