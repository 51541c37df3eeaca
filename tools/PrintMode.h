// mdsum without --check: a digest line for every file named, in order; with
// --recursive, for every file under each directory named.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/Exclusions.h"
#include "tools/Mode.h"
#include "tools/NameList.h"
#include "tools/Options.h"
#include "tools/Walk.h"

namespace mdsum {

// One digest of those a source gives for each file: its tag and its hex length.
struct PrintedDigest {
    std::string name;
    std::size_t length = 0;
};

class PrintMode final : public Mode {
public:
    // digests: what the source's digest text holds, in order, one line each.
    // stdinClosed: standard input was closed when mdsum started (a list
    // read from it fails).
    PrintMode(const Options& options, std::vector<PrintedDigest> digests, Console& console, bool stdinClosed);
    ~PrintMode() override;

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    // The next operand: from the command line, or read from --files0-from's
    // list (whose faults are reported in their places as they are read).
    bool NextOperand(std::string& operand);
    // A report in the batch, in its place: the whole message after "mdsum: ".
    void Report(std::string message);

    const Options& options_;
    std::vector<PrintedDigest> digests_;
    bool stdinClosed_;
    const Exclusions exclusions_;  // declared before walk_, which asks it
    std::size_t nextOperand_ = 0;
    std::unique_ptr<NameList> list_;       // --files0-from
    bool listOver_ = false;
    std::unique_ptr<sys::TreeWalk> walk_;  // the directory operand being walked
    std::vector<std::string> reasons_;     // the reports of the batch's items not wanted, in their order
    std::size_t nextReason_ = 0;           // the next of them to print
    int status_ = 0;
    std::string line_;  // the line being printed, its room kept from file to file
};

}  // namespace mdsum
