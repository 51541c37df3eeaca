#include "tools/PrintMode.h"

#include <algorithm>
#include <utility>

#include "tools/Names.h"

namespace mdsum {
namespace {

// Names handed to the runner at once: enough to keep every job busy, few
// enough that a huge tree or list is digested in bounded memory.
constexpr std::size_t kBatch = 16384;

// Threads that list directories ahead of the walk: none with one job, so
// that -j 1 starts no thread; else about one for every four jobs, since a
// directory's listing serves many files.
unsigned WalkHelpers(unsigned jobs)
{
    return jobs <= 1 ? 0 : std::clamp(jobs / 4, 1u, 4u);
}

}  // namespace

PrintMode::PrintMode(const Options& options, std::vector<PrintedDigest> digests, Console& console, bool stdinClosed)
    : Mode(console), options_(options), digests_(std::move(digests)), stdinClosed_(stdinClosed),
      exclusions_(options.excludes, SystemPatternRules())
{
}

PrintMode::~PrintMode() = default;

bool PrintMode::NextOperand(std::string& operand)
{
    if (!options_.files0Given) {
        if (nextOperand_ == options_.files.size())
            return false;
        operand = options_.files[nextOperand_++];
        return true;
    }
    if (list_ == nullptr) {
        list_ = std::make_unique<NameList>(options_.files0From, stdinClosed_, [this] { console_.Flush(); });
        if (std::string reason; !list_->Open(reason)) {
            Report(QuoteName(options_.files0From) + ": " + reason);
            listOver_ = true;
        }
    }
    while (!listOver_) {
        std::size_t item = 0;
        std::string reason;
        switch (list_->Next(operand, item, reason)) {
        case NameList::Got::Name:
            // Standard input holds the list: it cannot be a file too.
            if (operand == "-" && options_.files0From == "-") {
                Report("when reading file names from standard input, no file name of '-' allowed");
                continue;
            }
            return true;
        case NameList::Got::Empty:
            Report(QuoteName(options_.files0From) + ":" + std::to_string(item) + ": invalid zero-length file name");
            continue;
        case NameList::Got::Failed:
            Report(QuoteName(options_.files0From) + ": " + reason);
            [[fallthrough]];
        case NameList::Got::End:
            listOver_ = true;
            break;
        }
    }
    return false;
}

void PrintMode::Report(std::string message)
{
    RunItem item;
    item.wanted = false;
    batch_.push_back(std::move(item));
    reasons_.push_back(std::move(message));
}

bool PrintMode::NextBatch()
{
    if (walk_ != nullptr)
        walk_->Recycle(spent_);
    spent_.Clear();
    batch_.clear();
    reasons_.clear();
    nextReason_ = 0;
    std::string operand;
    while (batch_.size() < kBatch) {
        if (walk_ != nullptr) {
            sys::WalkEntry entry;
            if (!walk_->Next(entry)) {
                walk_.reset();
                continue;
            }
            if (!entry.reason.empty()) {
                Report(QuoteName(entry.name) + ": " + entry.reason);
                continue;
            }
            // Built in place: no RunItem moved for every file.
            RunItem& item = batch_.emplace_back();
            item.name = std::move(entry.name);
            item.path = std::move(entry.path);
            item.listed = true;
            item.dir = std::move(entry.dir);
            item.base = entry.base;
            continue;
        }
        if (!NextOperand(operand))
            break;
        if (options_.recursive) {
            walk_ = sys::WalkDirectory(operand, options_.followLinks, options_.heldDirectories,
                                       WalkHelpers(options_.jobs), &exclusions_);
            // With jobs, the walk goes on on a thread of its own while what
            // it gave is read, a batch ahead at most.
            if (walk_ != nullptr && options_.jobs > 1)
                if (std::unique_ptr<sys::TreeWalk> background = sys::WalkInBackground(walk_, kBatch))
                    walk_ = std::move(background);
        }
        if (walk_ == nullptr) {
            batch_.push_back({std::move(operand)});
        }
    }
    return !batch_.empty();
}

void PrintMode::Emit(std::size_t item, Outcome&& outcome)
{
    const std::string& name = batch_[item].name;
    if (!batch_[item].wanted) {
        console_.Error(reasons_[nextReason_++]);  // items come in order, so their reports do
        status_ = 1;
    } else if (outcome.isOutput && batch_[item].listed) {
        // A walk found the file -o writes: mdsum's own output, not an input.
    } else if (outcome.ok) {
        const std::string_view text = outcome.digest;
        std::size_t at = 0;
        for (const PrintedDigest& digest : digests_) {
            FormatLineInto(line_, digest.name, text.substr(at, digest.length), name, options_.tag, options_.binary,
                           options_.zero);
            console_.Out(line_);
            at += digest.length;
        }
    } else {
        console_.Error(QuoteName(name) + ": " + std::string(outcome.Reason()));
        status_ = 1;
    }
    Release(item);
}

}  // namespace mdsum
