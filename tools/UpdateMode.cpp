/*
 * Extends an existing digest list, or starts a new one, with lines for the files it does not name
 * yet. ReadListForm runs first: it locks the list, gathers its names and takes the form of added
 * lines from the first line it can parse. UpdateMode then copies the old list into a replacement
 * on the first NextBatch, hands out batches of new names, and appends a line for each digest
 * passed to Emit. Once a batch comes out empty, Finish commits the replacement. A single failure
 * sets failed_, which stops further additions and rules out the commit.
 */
#include "tools/UpdateMode.h"

#include <utility>
#include <vector>

#include "service/Algorithms.h"
#include "tools/CheckLine.h"
#include "tools/ListReader.h"
#include "tools/Names.h"
#include "tools/Pattern.h"
#include "tools/SystemReason.h"

namespace mdsum {
namespace {

// Names handed to the runner at once, as a walk for printing hands them.
constexpr std::size_t kBatch = 4096;

// Closes a file of the file layer on every path.
struct OpenFile {
    Platform::FileHandle file = Platform::INVALID_FILE;
    ~OpenFile()
    {
        if (file != Platform::INVALID_FILE)
            Platform::FileClose(file);
    }
};

}  // namespace

bool ReadListForm(const Options& options, ListForm& form, std::string& error)
{
    const std::string& list = options.updateList;
    const std::string shown = QuoteName(list);
    // Untagged lines: of -a's or the program's algorithm, else of the one
    // the list's name says; 0 while none says it.
    std::int32_t untagged = options.algorithmByDefault ? AlgorithmOfListName(list) : options.algorithm;
    form.tagged = options.tag;
    form.binary = options.binary;
    // Taken before the file is opened, so that the names read here and the bytes NextBatch copies
    // later are covered by one lock.
    form.lock = sys::LockList(list);
    OpenFile open;
    Platform::FileInfo info;
    int err = 0;
    open.file = Platform::FileOpenAny(list.c_str(), &info, &err);
    if (open.file == Platform::INVALID_FILE) {
        // A missing list is no error: exists stays false and endsInNewline stays true, so nothing
        // is copied and the first line added gets no line break before it.
        if (!Platform::FileErrorIsMissing(err)) {
            error = shown + ": " + SystemReason(err);
            return false;
        }
        form.algorithm = untagged != 0 ? untagged : options.algorithm;
        form.names.Seal();
        return true;
    }
    form.exists = true;

    std::vector<ListAlgorithm> algorithms;
    // Which algorithm the parser assumes for untagged lines. While untagged is 0 this is only
    // options.algorithm as a stopgap, and a first listed line without a tag is refused below.
    std::size_t untaggedIndex = 0;
    for (const CryptoAPI::TAlgorithmInfo& row : CryptoAPI::Algorithms()) {
        if (row.Id == (untagged != 0 ? untagged : options.algorithm))
            untaggedIndex = algorithms.size();
        algorithms.push_back({row.Name, row.HexLength});
    }
    CheckLineParser parser(algorithms, untaggedIndex);
    ListReader reader(open.file, nullptr);
    bool first = true;
    std::string_view raw;
    while (reader.Next(raw)) {
        // Set before the line can be skipped: what counts is how the last line ends, even when it
        // is one that names nothing.
        form.endsInNewline = raw.ends_with('\n');
        ListedDigest listed;
        if (reader.Undecodable() || parser.Read(raw, listed) != CheckLineParser::Line::Listed)
            continue;  // kept as it is, naming nothing
        if (first) {
            // The first line says the form of those added.
            first = false;
            form.tagged = listed.tagged;
            form.binary = listed.binary;
            form.reversed = !listed.tagged && parser.Reversed();
            form.crlf = raw.ends_with("\r\n");
            form.algorithm = CryptoAPI::FindAlgorithmByName(algorithms[listed.algorithm].name)->Id;
            if (!listed.tagged && untagged == 0) {
                error = shown + ": its lines do not say their algorithm: give it with -a";
                return false;
            }
            if (listed.tagged && options.algorithmGiven && form.algorithm != options.algorithm) {
                error = shown + ": its lines are " + std::string(algorithms[listed.algorithm].name) + ", not " +
                        CryptoAPI::FindAlgorithm(options.algorithm)->Name;
                return false;
            }
        }
        form.names.Add(listed.name);
    }
    if (reader.Failed()) {
        error = shown + ": read error";
        return false;
    }
    form.encoding = reader.Encoding();
    if (form.encoding == ListEncoding::Utf16Le && reader.Undecodable() && !form.endsInNewline) {
        // An odd last byte or half a pair: lines added after it would not be UTF-16.
        error = shown + ": its last line is not valid UTF-16";
        return false;
    }
    if (first)
        form.algorithm = untagged != 0 ? untagged : options.algorithm;  // no line says it
    form.names.Seal();
    return true;
}

// The algorithm's name is looked up through form_, as form has been moved from by then; this needs
// form_ declared before algorithmName_. options is kept by reference and must outlive the mode.
UpdateMode::UpdateMode(const Options& options, ListForm form, Console& console)
    : Mode(console), options_(options), form_(std::move(form)),
      algorithmName_(CryptoAPI::FindAlgorithm(form_.algorithm)->Name),
      exclusions_(options.excludes, SystemPatternRules())
{
}

UpdateMode::~UpdateMode() = default;

// Asking also records the name: for operands "a" and "a" the first call gives true and the second
// false, so ask once per name. The replacement's own file is refused too, since a walk of the
// list's directory can meet it.
bool UpdateMode::IsNew(const std::string& name)
{
    if (form_.names.Contains(name))
        return false;
    std::string compared = ComparedName(name);
    if (compared == ComparedName(options_.updateList) ||
        (replacement_ != nullptr &&
         (compared == ComparedName(replacement_->Target()) || compared == ComparedName(replacement_->NewFile()))))
        return false;
    return added_.insert(std::move(compared)).second;
}

void UpdateMode::Write(std::string_view bytes)
{
    std::string reason;
    if (writeFailed_ || replacement_->Write(bytes, reason))
        return;
    console_.Error(QuoteName(replacement_->NewFile()) + ": " + reason);
    writeFailed_ = failed_ = true;
}

bool UpdateMode::NextBatch()
{
    if (!started_) {
        // The new list starts as a copy of the old one, byte for byte.
        started_ = true;
        std::string reason;
        replacement_ = sys::StartReplacing(options_.updateList, form_.lock.get(), reason);
        if (replacement_ == nullptr) {
            console_.Error(QuoteName(options_.updateList) + ": cannot write beside it: " + reason);
            status_ = 1;
            finished_ = true;
            return false;
        }
        if (form_.exists) {
            OpenFile open;
            Platform::FileInfo info;
            int err = 0;
            // Opens the replacement's target rather than the name given in the options. The loop
            // ends at a read of 0 bytes, at a read error, or when Write fails, which has then
            // already given its reason.
            open.file = Platform::FileOpenAny(replacement_->Target().c_str(), &info, &err);
            std::vector<char> chunk(64u << 10);
            for (std::uint32_t got = 1; open.file != Platform::INVALID_FILE && got != 0 && !failed_;) {
                if (!Platform::FileReadAny(open.file, chunk.data(), static_cast<std::uint32_t>(chunk.size()), &got,
                                           &err))
                    break;
                Write(std::string_view(chunk.data(), got));
            }
            if (open.file == Platform::INVALID_FILE || err != 0) {
                console_.Error(QuoteName(options_.updateList) + ": " + SystemReason(err));
                failed_ = true;
            }
        }
    }
    batch_.clear();
    reasons_.clear();
    // batch_ and reasons_ grow together, so that Emit can use one index for both. An entry the
    // walk could not give still takes a place, and its message comes out there.
    const auto add = [this](sys::WalkEntry entry, bool walked) {
        const bool file = entry.reason.empty();
        batch_.push_back({std::move(entry.name), file, 0, std::move(entry.path), walked && file, std::move(entry.dir),
                          entry.base});
        reasons_.push_back(std::move(entry.reason));
    };
    // An open walk is drained before the next operand is looked at. When the batch fills up
    // halfway, walk_ and nextOperand_ keep the place for the next call.
    while (!failed_ && batch_.size() < kBatch) {
        if (walk_ != nullptr) {
            sys::WalkEntry entry;
            if (!walk_->Next(entry))
                walk_.reset();
            else if (!entry.reason.empty() || IsNew(entry.name))
                add(std::move(entry), true);
            continue;
        }
        if (nextOperand_ == options_.files.size())
            break;
        const std::string& operand = options_.files[nextOperand_++];
        if (options_.recursive)
            walk_ = sys::WalkDirectory(operand, options_.followLinks, options_.heldDirectories, 0, &exclusions_);
        // Without -r, or when the operand is not a directory, there is no walk and the operand
        // itself is taken as a file. The exclusions are not applied to it here.
        if (walk_ == nullptr && IsNew(operand))
            add({operand, {}, {}, nullptr, 0}, false);
    }
    if (!batch_.empty())
        return true;
    // Reached with nothing left to hand out or after a failure; the outcomes of earlier batches
    // must have been emitted by now, as Finish decides on lines_ and failed_.
    Finish();
    return false;
}

// Lines are appended in the order of the calls. After a failure, later items that fail are still
// reported, but good ones add nothing.
void UpdateMode::Emit(std::size_t item, Outcome&& outcome)
{
    const std::string& name = batch_[item].name;
    if (!batch_[item].wanted || !outcome.ok) {
        console_.Error(QuoteName(name) + ": " +
                       (batch_[item].wanted ? std::string(outcome.Reason()) : reasons_[item]));
        failed_ = true;
        return;
    }
    if (failed_)
        return;  // the list stays as it was: nothing more is written
    std::string line = FormatLine(algorithmName_, outcome.digest, name, form_.tagged, form_.binary, false);
    // With a 32-character digest the character at 32 goes, or at 33 when the line starts with a
    // backslash. This must come before a line break is put in front, which would shift these
    // places.
    if (form_.reversed)
        line.erase((line.front() == '\\' ? 1 : 0) + outcome.digest.size(), 1);  // one blank, as the list has
    // The line's last character is its "\n", so the "\r" goes in just before it.
    if (form_.crlf)
        line.insert(line.size() - 1, 1, '\r');
    // Added before encoding, so that the break is written in the list's encoding as well.
    if (lines_++ == 0 && !form_.endsInNewline)
        line.insert(0, form_.crlf ? "\r\n" : "\n");  // the last line of the old list, made whole
    std::string encoded;
    if (!EncodeForList(line, form_.encoding, encoded)) {
        console_.Error(QuoteName(name) + ": the name is not UTF-8, which a UTF-16 list cannot hold");
        failed_ = true;
        return;
    }
    Write(encoded);
}

void UpdateMode::Finish()
{
    if (finished_)
        return;
    finished_ = true;
    std::string reason;
    // Only an existing list is left alone here; a new one is committed even with no lines, which
    // leaves an empty list.
    if (!failed_ && (lines_ == 0 && form_.exists))
        return;  // nothing new: the list is left alone
    if (!failed_ && replacement_->Commit(reason))
        return;
    if (!failed_)
        console_.Error(QuoteName(options_.updateList) + ": " + reason);
    console_.Error(QuoteName(options_.updateList) + ": not updated");
    status_ = 1;
}

}  // namespace mdsum
