#include "tools/CheckMode.h"

#include <string_view>
#include <utility>

#include "service/Algorithms.h"
#include "tools/Exclusions.h"
#include "tools/ListReader.h"
#include "tools/Library.h"
#include "tools/Names.h"
#include "tools/Pattern.h"
#include "tools/SystemReason.h"
#include "tools/Terminal.h"
#include "tools/Walk.h"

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

CheckMode::CheckMode(const Options& options, std::vector<const DigestSource*> sources, Console& console,
                     bool stdinClosed, std::size_t batchLimit)
    : Mode(console), options_(options), sources_(std::move(sources)), stdinClosed_(stdinClosed),
      batchLimit_(batchLimit)
{
    for (const DigestSource* source : sources_)
        algorithms_.push_back({source->Name(), source->DigestLength()});
}

// A list's untagged lines are of sources_[0] (the algorithm -a, the
// program's name or the default chose), unless only the default chose it
// and the list's name says another.
std::size_t CheckMode::UntaggedSource(const std::string& list) const
{
    if (!options_.algorithmByDefault || options_.usePlugin || fromStdin_)
        return 0;
    const std::int32_t id = AlgorithmOfListName(list);
    if (id == 0)
        return 0;
    const char* name = CryptoAPI::FindAlgorithm(id)->Name;
    for (std::size_t s = 0; s < sources_.size(); ++s)
        if (sources_[s]->Name() == name)
            return s;
    return 0;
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
    reader_ = std::make_unique<ListReader>(file_, [this] { console_.Flush(); });
    untagged_ = UntaggedSource(list);
    // Only the default chose the algorithm: a list all of whose lines fail
    // may be of another of the same length, which a hint then names.
    hintWanted_ = options_.algorithmByDefault && !options_.usePlugin && !options_.status &&
                  (fromStdin_ || AlgorithmOfListName(list) == 0);
    hintLines_.clear();
    parser_ = std::make_unique<CheckLineParser>(algorithms_, untagged_);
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
        if (hinting_)
            EndHint();
        if (reader_ == nullptr) {
            if (nextList_ == options_.files.size()) {
                Audit();
                return false;
            }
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
            // A line that is not valid UTF-16 names no file: it is improperly formatted.
            const CheckLineParser::Line line =
                reader_->Undecodable() ? CheckLineParser::Line::Malformed : parser_->Read(raw, entry.listed);
            if (line == CheckLineParser::Line::Blank)
                continue;
            entry.wellFormed = line == CheckLineParser::Line::Listed && !(fromStdin_ && entry.listed.name == "-");
            if (entry.wellFormed && !options_.audits.empty())
                listed_.Add(entry.listed.name);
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
        if (StartHint())
            return true;
    }
}

void CheckMode::Emit(std::size_t item, Outcome&& out)
{
    if (hinting_) {
        // Item i is line i % lines under algorithm i / lines.
        const std::size_t lines = hintLines_.size();
        if (out.ok && SameDigest(out.digest, hintLines_[item % lines].digest))
            ++hintMatches_[item / lines];
        return;
    }
    const Entry& e = entries_[item];
    if (!e.wellFormed) {
        ++misformatted_;
        if (options_.warn)
            console_.Error(shownList_ + ": " + std::to_string(e.lineNumber) + ": improperly formatted " +
                           sources_[untagged_]->Name() + " checksum line");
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
    if (!match && hintWanted_ && e.listed.algorithm == untagged_ && hintLines_.size() < kHintLines &&
        !Platform::PathIsStream(name.c_str()))
        hintLines_.push_back(e.listed);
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

bool CheckMode::StartHint()
{
    if (!hintWanted_ || matched_ || hintLines_.empty())
        return false;
    hintWanted_ = false;
    // The lines kept, under each other algorithm of the same length.
    batch_.clear();
    hintSources_.clear();
    const std::size_t length = sources_[untagged_]->DigestLength();
    for (std::size_t s = 0; s < sources_.size(); ++s) {
        if (s == untagged_ || sources_[s]->DigestLength() != length)
            continue;
        hintSources_.push_back(s);
        for (const ListedDigest& line : hintLines_) {
            // Opened as its line's name was (a file, on Windows even one named like a device).
            std::string path;
            int error = 0;
            if (!Platform::ListedFileName(line.name.c_str(), path, &error))
                path.clear();
            batch_.push_back({line.name, true, s, std::move(path)});
        }
    }
    if (batch_.empty())
        return false;
    hintMatches_.assign(hintSources_.size(), 0);
    hinting_ = true;
    return true;
}

void CheckMode::EndHint()
{
    hinting_ = false;
    for (std::size_t a = 0; a < hintSources_.size(); ++a) {
        if (hintMatches_[a] != hintLines_.size())
            continue;
        const std::string& name = sources_[hintSources_[a]]->Name();
        std::string lower = name;
        for (char& c : lower)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        console_.Error("hint: these look like " + name + " digests: try -a " + lower);
        break;
    }
    hintLines_.clear();
}

void CheckMode::Audit()
{
    if (options_.audits.empty() || audited_)
        return;
    audited_ = true;
    listed_.Seal();
    // The lists and the output are no files of the tree.
    NameSet own;
    for (const std::string& list : options_.files)
        own.Add(list);
    if (!options_.outputFile.empty())
        own.Add(options_.outputFile);
    own.Seal();
    const Exclusions exclusions(options_.excludes, SystemPatternRules());
    std::size_t fresh = 0;
    for (const std::string& dir : options_.audits) {
        const std::unique_ptr<sys::TreeWalk> walk = sys::WalkDirectory(dir, options_.followLinks, options_.heldDirectories, 0, &exclusions);
        if (walk == nullptr) {
            console_.Error(QuoteName(dir) + (sys::PathExists(dir) ? ": not a directory" : ": no such directory"));
            status_ = 1;
            continue;
        }
        for (sys::WalkEntry entry; walk->Next(entry);) {
            if (!entry.reason.empty()) {
                console_.Error(QuoteName(entry.name) + ": " + entry.reason);
                status_ = 1;
            } else if (!listed_.Contains(entry.name) && !own.Contains(entry.name)) {
                ++fresh;
                if (!options_.status)
                    console_.Out(ReportName(entry.name) + ": NEW\n");
            }
        }
    }
    if (fresh != 0) {
        status_ = 1;
        if (!options_.status)
            console_.Error(Plural(fresh, "file is not in the list", "files are not in the list"));
    }
}

}  // namespace mdsum
