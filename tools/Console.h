// mdsum's output streams: results on stdout, diagnostics and the progress
// line on stderr. Used from the main thread only.
#pragma once

#include <string>
#include <string_view>

#include "tools/Digester.h"

namespace mdsum {

class Console {
public:
    // The progress line is drawn only when wanted and stderr is a terminal.
    explicit Console(bool progressWanted);

    // Writes result bytes to stdout, erasing the progress line first.
    void Out(std::string_view bytes);

    // Writes "mdsum: message" on stderr, after what stdout already holds.
    void Error(std::string_view message);

    // Draws or redraws the progress of the named item, once it has been
    // reading for a second.
    void ShowProgress(const std::string& name, const Progress& progress);

    // Sends buffered results on their way, so that they appear while mdsum
    // waits for the next one.
    void Flush();

    // Flushes stdout; false (after saying so) when writing failed.
    bool Close();

private:
    void Erase();

    bool progressEnabled_;
    bool drawn_ = false;
};

}  // namespace mdsum
