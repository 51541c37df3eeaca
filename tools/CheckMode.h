// mdsum --check: re-digests the files that digest lists name and reports,
// line by line and in md5sum's words, whether they still match.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/FileIO.h"
#include "tools/CheckLine.h"
#include "tools/DigestSource.h"
#include "tools/Mode.h"
#include "tools/NameSet.h"
#include "tools/Options.h"

namespace mdsum {

class ListReader;

class CheckMode final : public Mode {
public:
    // Checks every list in options.files ("-" is standard input), each
    // line as soon as it has arrived, in batches of up to batchLimit lines.
    // A tagged line is of the source its tag names, an untagged one of
    // sources[0]; each batch item names its source by its index there.
    // stdinClosed: standard input was closed when mdsum started, so a list
    // read from it fails.
    CheckMode(const Options& options, std::vector<const DigestSource*> sources, Console& console, bool stdinClosed,
              std::size_t batchLimit);
    ~CheckMode() override;

    bool NextBatch() override;
    void Emit(std::size_t item, Outcome&& outcome) override;
    int Status() const override { return status_; }

private:
    struct Entry {
        bool wellFormed = false;
        std::size_t lineNumber = 0;
        ListedDigest listed;
    };

    bool OpenList(const std::string& list);
    void CloseList();
    // Reports the end of the list being checked.
    void EndList();
    std::size_t UntaggedSource(const std::string& list) const;
    // After a list all of whose lines failed: a batch of some of them
    // under the other algorithms of their length; false when there is none.
    bool StartHint();
    // Names the algorithm that matched every line tried, if one did.
    void EndHint();
    // Reports the files under --audit's directories that no line named.
    void Audit();

    static constexpr std::size_t kHintLines = 3;

    const Options& options_;
    const std::vector<const DigestSource*> sources_;
    std::vector<ListAlgorithm> algorithms_;  // the sources' tags and lengths, for the parser
    const bool stdinClosed_;
    const std::size_t batchLimit_;
    std::size_t nextList_ = 0;
    int status_ = 0;

    // The list being checked.
    bool fromStdin_ = false;
    std::string shownList_;
    Platform::FileHandle file_ = Platform::INVALID_FILE;
    std::unique_ptr<ListReader> reader_;  // null while no list is open
    bool readFailed_ = false;
    std::unique_ptr<CheckLineParser> parser_;
    std::size_t lineNumber_ = 0;
    std::vector<Entry> entries_;  // the batch being checked
    bool wellFormed_ = false, matched_ = false;
    std::size_t misformatted_ = 0, unreadable_ = 0, mismatched_ = 0;
    std::size_t untagged_ = 0;  // the source of untagged lines

    // The hint: the first failed lines, and how many of them each other
    // algorithm (by its source) matched.
    bool hintWanted_ = false, hinting_ = false;
    std::vector<ListedDigest> hintLines_;
    std::vector<std::size_t> hintSources_, hintMatches_;

    // The audit: the names of every list's lines.
    NameSet listed_;
    bool audited_ = false;
};

}  // namespace mdsum
