#include "tools/CheckMode.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "tools/Names.h"
#include "tools/SystemReason.h"
#include "tools/Terminal.h"

namespace mdsum {
namespace {

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::string("WARNING: ").append(std::to_string(n)).append(" ").append(n == 1 ? one : many);
}

// The name as a report line shows it.
std::string ReportName(const std::string& name)
{
    return NeedsReportEscape(name) ? std::string(1, '\\').append(EscapeName(name)) : name;
}

}  // namespace

// Reads a list line by line, holding at most one chunk and the line being
// read, so that a list of any length checks in bounded memory and each line
// is checked as soon as it has arrived. Each byte is looked at once in the
// search for a newline, however long the line, and a line is held once: it
// is handed out in place, and the buffer grows by realloc, which the C
// library does for large blocks by remapping their pages, not copying them.
class CheckMode::LineReader {
public:
    // beforeBlocking is called before every read that may have to wait.
    LineReader(Platform::FileHandle file, std::function<void()> beforeBlocking)
        : file_(file), beforeBlocking_(std::move(beforeBlocking))
    {
    }

    // The next line with its newline, if it has one, valid until the next
    // call; false at the end of the list or once a read has failed.
    bool Next(std::string_view& line)
    {
        for (;;) {
            if (const std::size_t newline = FindNewline(); newline != kNone) {
                line = {buffer_.get() + pos_, newline + 1 - pos_};
                pos_ = scanned_ = newline + 1;
                return true;
            }
            if (ended_ || failed_) {
                // The last line may lack its newline; none is taken from a failed read.
                if (failed_ || pos_ == size_)
                    return false;
                line = {buffer_.get() + pos_, size_ - pos_};
                pos_ = scanned_ = size_;
                return true;
            }
            Fill();
        }
    }

    // Whether Next can answer without reading.
    bool Ready() { return FindNewline() != kNone || ended_ || failed_; }

    bool Failed() const { return failed_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };

    std::size_t FindNewline()
    {
        const void* newline = scanned_ < size_ ? std::memchr(buffer_.get() + scanned_, '\n', size_ - scanned_) : nullptr;
        if (newline == nullptr) {
            scanned_ = size_;
            return kNone;
        }
        scanned_ = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.get());
        return scanned_;
    }

    void Fill()
    {
        if (pos_ != 0) {
            std::memmove(buffer_.get(), buffer_.get() + pos_, size_ - pos_);
            size_ -= pos_;
            scanned_ -= pos_;
            pos_ = 0;
        }
        if (capacity_ - size_ < kChunk) {
            const std::size_t capacity = std::max(capacity_ * 2, size_ + kChunk);
            char* grown = static_cast<char*>(std::realloc(buffer_.get(), capacity));
            if (grown == nullptr) {
                failed_ = true;  // a line too long for memory: the list cannot be read on
                return;
            }
            (void)buffer_.release();
            buffer_.reset(grown);
            capacity_ = capacity;
        }
        if (beforeBlocking_)
            beforeBlocking_();
        std::uint32_t got = 0;
        int err = 0;
        if (!Platform::FileReadAny(file_, buffer_.get() + size_, kChunk, &got, &err))
            failed_ = true;
        else if (got == 0)
            ended_ = true;
        size_ += got;
    }

    static constexpr std::uint32_t kChunk = 64u << 10;
    Platform::FileHandle file_;
    std::function<void()> beforeBlocking_;
    std::unique_ptr<char, Free> buffer_;
    std::size_t size_ = 0;      // bytes held
    std::size_t capacity_ = 0;  // bytes allocated
    std::size_t pos_ = 0;       // where the next line starts
    std::size_t scanned_ = 0;   // bytes from pos_ up to here hold no newline
    bool ended_ = false;
    bool failed_ = false;
};

CheckMode::CheckMode(const Options& options, std::vector<const DigestSource*> sources, Console& console,
                     bool stdinClosed, std::size_t batchLimit)
    : Mode(console), options_(options), sources_(std::move(sources)), stdinClosed_(stdinClosed),
      batchLimit_(batchLimit)
{
    for (const DigestSource* source : sources_)
        algorithms_.push_back({source->Name(), source->DigestLength()});
}

CheckMode::~CheckMode()
{
    CloseList();
}

bool CheckMode::OpenList(const std::string& list)
{
    fromStdin_ = list == "-";
    shownList_ = QuoteName(fromStdin_ ? "standard input" : list);
    readFailed_ = fromStdin_ && stdinClosed_;
    file_ = sys::StandardInput();
    if (!fromStdin_) {
        Platform::FileInfo info;
        int err = 0;
        file_ = Platform::FileOpenAny(list.c_str(), &info, &err);
        if (file_ == Platform::INVALID_FILE) {
            if (!Platform::FileErrorIsDirectory(err)) {
                console_.Error(QuoteName(list) + ": " + SystemReason(err));
                status_ = 1;
                return false;
            }
            // A directory opens for md5sum and then fails to read.
            readFailed_ = true;
        }
    }
    reader_ = std::make_unique<LineReader>(file_, [this] { console_.Flush(); });
    parser_ = std::make_unique<CheckLineParser>(algorithms_, 0);
    lineNumber_ = 0;
    wellFormed_ = matched_ = false;
    misformatted_ = unreadable_ = mismatched_ = 0;
    return true;
}

void CheckMode::CloseList()
{
    reader_.reset();
    if (!fromStdin_ && file_ != Platform::INVALID_FILE)
        Platform::FileClose(file_);
    file_ = Platform::INVALID_FILE;
}

bool CheckMode::NextBatch()
{
    for (;;) {
        if (reader_ == nullptr) {
            if (nextList_ == options_.files.size())
                return false;
            if (!OpenList(options_.files[nextList_++]))
                continue;
        }
        // A batch: the lines that have arrived, up to the limit; at least one.
        entries_.clear();
        batch_.clear();
        std::string_view raw;
        while (!readFailed_ && entries_.size() < batchLimit_ && (entries_.empty() || reader_->Ready()) &&
               reader_->Next(raw)) {
            ++lineNumber_;
            Entry entry;
            entry.lineNumber = lineNumber_;
            const CheckLineParser::Line line = parser_->Read(raw, entry.listed);
            if (line == CheckLineParser::Line::Blank)
                continue;
            entry.wellFormed = line == CheckLineParser::Line::Listed && !(fromStdin_ && entry.listed.name == "-");
            // A listed name is a file (on Windows, even one named like a
            // device); "-" is standard input. Where it has no such name, the
            // open of the name as it is says why.
            std::string path;
            int error = 0;
            if (entry.wellFormed && entry.listed.name != "-" &&
                !Platform::ListedFileName(entry.listed.name.c_str(), path, &error))
                path.clear();
            batch_.push_back({entry.wellFormed ? entry.listed.name : std::string(), entry.wellFormed,
                              entry.listed.algorithm, std::move(path)});
            entries_.push_back(std::move(entry));
        }
        if (!entries_.empty())
            return true;
        EndList();
    }
}

void CheckMode::Emit(std::size_t item, Outcome&& out)
{
    const Entry& e = entries_[item];
    if (!e.wellFormed) {
        ++misformatted_;
        if (options_.warn)
            console_.Error(shownList_ + ": " + std::to_string(e.lineNumber) + ": improperly formatted " +
                           sources_.front()->Name() + " checksum line");
        return;
    }
    wellFormed_ = true;
    const std::string& name = e.listed.name;
    if (!out.ok) {
        if (options_.ignoreMissing && out.missing)
            return;
        ++unreadable_;
        console_.Error(QuoteName(name) + ": " + std::string(out.Reason()));
        if (!options_.status)
            console_.Out(ReportName(name) + ": FAILED open or read\n");
        return;
    }
    const bool match = SameDigest(out.digest, e.listed.digest);
    if (match)
        matched_ = true;
    else
        ++mismatched_;
    if (!options_.status && (!match || !options_.quiet))
        console_.Out(ReportName(name) + (match ? ": OK\n" : ": FAILED\n"));
}

void CheckMode::EndList()
{
    readFailed_ = readFailed_ || reader_->Failed();
    CloseList();
    if (readFailed_) {
        // As md5sum: a list that cannot be read to its end gets no summary.
        console_.Error(shownList_ + ": read error");
        status_ = 1;
        return;
    }
    if (!wellFormed_) {
        console_.Error(shownList_ + ": no properly formatted checksum lines found");
    } else if (!options_.status) {
        if (misformatted_ != 0)
            console_.Error(Plural(misformatted_, "line is improperly formatted", "lines are improperly formatted"));
        if (unreadable_ != 0)
            console_.Error(Plural(unreadable_, "listed file could not be read", "listed files could not be read"));
        if (mismatched_ != 0)
            console_.Error(
                Plural(mismatched_, "computed checksum did NOT match", "computed checksums did NOT match"));
        if (options_.ignoreMissing && !matched_)
            console_.Error(shownList_ + ": no file was verified");
    }
    const bool ok = wellFormed_ && matched_ && mismatched_ == 0 && unreadable_ == 0 &&
                    (!options_.strict || misformatted_ == 0);
    if (!ok)
        status_ = 1;
}

}  // namespace mdsum
