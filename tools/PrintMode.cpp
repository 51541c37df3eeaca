#include "tools/PrintMode.h"

#include <utility>

#include "tools/Names.h"

namespace mdsum {
namespace {

// Names handed to the runner at once in a walk: enough to keep every job
// busy, few enough that a huge tree is digested in bounded memory.
constexpr std::size_t kWalkBatch = 4096;

}  // namespace

PrintMode::PrintMode(const Options& options, std::vector<PrintedDigest> digests, Console& console)
    : Mode(console), options_(options), digests_(std::move(digests))
{
}

PrintMode::~PrintMode() = default;

bool PrintMode::NextBatch()
{
    batch_.clear();
    reasons_.clear();
    while (!options_.recursive || batch_.size() < kWalkBatch) {
        if (walk_ != nullptr) {
            sys::WalkEntry entry;
            if (!walk_->Next(entry)) {
                walk_.reset();
                continue;
            }
            const bool file = entry.reason.empty();
            batch_.push_back({std::move(entry.name), file, 0, file, std::move(entry.dir), entry.base});
            reasons_.push_back(std::move(entry.reason));
            continue;
        }
        if (nextOperand_ == options_.files.size())
            break;
        const std::string& operand = options_.files[nextOperand_++];
        if (options_.recursive)
            walk_ = sys::WalkDirectory(operand, options_.followLinks, options_.heldDirectories);
        if (walk_ == nullptr) {
            batch_.push_back({operand});
            reasons_.emplace_back();
        }
    }
    return !batch_.empty();
}

void PrintMode::Emit(std::size_t item, Outcome&& outcome)
{
    const std::string& name = batch_[item].name;
    if (!batch_[item].wanted) {
        console_.Error(QuoteName(name) + ": " + reasons_[item]);
        status_ = 1;
    } else if (outcome.ok) {
        const std::string_view text = outcome.digest;
        std::size_t at = 0;
        for (const PrintedDigest& digest : digests_) {
            console_.Out(FormatLine(digest.name, text.substr(at, digest.length), name, options_.tag, options_.binary,
                                    options_.zero));
            at += digest.length;
        }
    } else {
        console_.Error(QuoteName(name) + ": " + std::string(outcome.Reason()));
        status_ = 1;
    }
}

}  // namespace mdsum
