#include "tools/Check.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include "tools/Jobs.h"
#include "tools/Names.h"

namespace mdsum {
namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsHex(std::string_view text)
{
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

char At(std::string_view s, std::size_t i)
{
    return i < s.size() ? s[i] : '\0';
}

// A name read from a list, as a path names a file: up to its first NUL.
// Without this the name shown (and compared with "-") would differ from
// the file that is opened.
std::string ListedName(std::string_view raw)
{
    return std::string(raw.substr(0, raw.find('\0')));
}

// "NAME) = DIGEST", after "ALG (".
bool ParseTagged(std::string_view s, std::size_t digestLength, bool escaped, std::string& digest, std::string& name)
{
    const std::size_t close = s.rfind(')');
    if (close == std::string_view::npos)
        return false;
    const std::string_view rawName = s.substr(0, close);
    if (escaped) {
        if (!UnescapeName(rawName, name))
            return false;
    } else {
        name = ListedName(rawName);
    }
    std::size_t i = close + 1;
    while (IsBlank(At(s, i)))
        ++i;
    if (At(s, i) != '=')
        return false;
    ++i;
    while (IsBlank(At(s, i)))
        ++i;
    // The digest ends the line; as in md5sum, a NUL also ends it.
    const std::string_view hex = s.substr(i, digestLength);
    if (hex.size() != digestLength || !IsHex(hex) || At(s, i + digestLength) != '\0')
        return false;
    digest = std::string(hex);
    return true;
}

bool SameDigest(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Plural(std::size_t n, const char* one, const char* many)
{
    return std::string("WARNING: ").append(std::to_string(n)).append(" ").append(n == 1 ? one : many);
}

// The name as a report line shows it.
std::string ReportName(const std::string& name)
{
    return NeedsReportEscape(name) ? std::string(1, '\\').append(EscapeName(name)) : name;
}

struct Entry {
    bool wellFormed = false;
    std::size_t lineNumber = 0;
    std::string digest;
    std::string name;
};

struct Tally {
    bool wellFormed = false;
    bool matched = false;
    std::size_t misformatted = 0, unreadable = 0, mismatched = 0;
};

}  // namespace

bool ParseCheckLine(std::string_view s, std::string_view algorithm, std::size_t digestLength, int& bsdReversed,
                    std::string& digest, std::string& name)
{
    std::size_t i = 0;
    while (IsBlank(At(s, i)))
        ++i;
    bool escaped = false;
    if (At(s, i) == '\\') {
        ++i;
        escaped = true;
    }
    if (s.substr(i).starts_with(algorithm)) {
        i += algorithm.size();
        if (At(s, i) == ' ')
            ++i;
        if (At(s, i) != '(')
            return false;
        return ParseTagged(s.substr(i + 1), digestLength, escaped, digest, name);
    }

    if (s.size() - i < digestLength + 2 + (At(s, i) == '\\' ? 1 : 0))
        return false;
    const std::string_view hex = s.substr(i, digestLength);
    i += digestLength;
    if (!IsHex(hex) || !IsBlank(At(s, i)))
        return false;
    ++i;
    if (s.size() - i == 1 || (At(s, i) != ' ' && At(s, i) != '*')) {
        // "DIGEST NAME" with a single blank, as BSD's md5 -r writes it. The
        // forms are not mixed, so a name cannot start with a smuggled blank.
        if (bsdReversed == 0)
            return false;
        bsdReversed = 1;
    } else if (bsdReversed != 1) {
        bsdReversed = 0;
        ++i;  // the ' ' or '*' of the mode
    }
    const std::string_view rawName = s.substr(i);
    if (escaped) {
        if (!UnescapeName(rawName, name))
            return false;
    } else {
        name = ListedName(rawName);
    }
    digest = std::string(hex);
    return true;
}

namespace {

// Reads a list line by line through its descriptor, holding at most one
// chunk and the line being read, so that a list of any length checks in
// bounded memory and each line is checked as soon as it has arrived.
class LineReader {
public:
    // beforeBlocking is called before every read that may have to wait.
    LineReader(int fd, std::function<void()> beforeBlocking) : fd_(fd), beforeBlocking_(std::move(beforeBlocking)) {}

    // The next line with its newline, if it has one; false at the end of the
    // list or once a read has failed.
    bool Next(std::string& line)
    {
        for (;;) {
            const std::size_t newline = buffer_.find('\n', pos_);
            if (newline != std::string::npos) {
                line.assign(buffer_, pos_, newline + 1 - pos_);
                pos_ = newline + 1;
                return true;
            }
            if (ended_ || failed_) {
                // The last line may lack its newline; none is taken from a failed read.
                if (failed_ || pos_ == buffer_.size())
                    return false;
                line.assign(buffer_, pos_);
                pos_ = buffer_.size();
                return true;
            }
            Fill();
        }
    }

    // Whether Next can answer without reading.
    bool Ready() const
    {
        return buffer_.find('\n', pos_) != std::string::npos || ended_ || failed_;
    }

    bool Failed() const { return failed_; }

private:
    void Fill()
    {
        buffer_.erase(0, pos_);
        pos_ = 0;
        if (beforeBlocking_)
            beforeBlocking_();
        const std::size_t had = buffer_.size();
        buffer_.resize(had + kChunk);
        ssize_t n;
        do
            n = ::read(fd_, buffer_.data() + had, kChunk);
        while (n < 0 && errno == EINTR);
        buffer_.resize(had + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n < 0)
            failed_ = true;
        else if (n == 0)
            ended_ = true;
    }

    static constexpr std::size_t kChunk = 64u << 10;
    int fd_;
    std::function<void()> beforeBlocking_;
    std::string buffer_;
    std::size_t pos_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

}  // namespace

int RunCheck(const Options& options, const Digester& digester, Console& console, bool stdinClosed)
{
    int status = 0;
    int bsdReversed = -1;
    // Lines checked at once with -j, or with lanes: enough to keep the jobs
    // and their lanes busy, few enough that memory does not grow with the list.
    const std::size_t batchLimit =
        options.jobs <= 1 && options.lanes <= 1 ? 1 : std::size_t{16} * std::max(options.jobs, 1u);
    for (const std::string& list : options.files) {
        const bool fromStdin = list == "-";
        const std::string shownList = QuoteName(fromStdin ? "standard input" : list);
        int fd = STDIN_FILENO;
        if (!fromStdin) {
            do
                fd = ::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
            while (fd < 0 && errno == EINTR);
            if (fd < 0) {
                console.Error(QuoteName(list) + ": " + std::strerror(errno));
                status = 1;
                continue;
            }
        }
        struct Closer {
            int fd;
            ~Closer()
            {
                if (fd != STDIN_FILENO)
                    ::close(fd);
            }
        } closer{fd};

        Tally tally;
        LineReader reader(fd, [&] { console.Flush(); });
        bool readFailed = fromStdin && stdinClosed;
        std::size_t lineNumber = 0;
        std::string raw;
        std::vector<Entry> entries;
        std::vector<Outcome> outcomes;
        std::vector<Progress> progress(batchLimit);
        std::vector<char> onCaller;
        while (!readFailed) {
            // A batch: the lines that have arrived, up to the limit; at least one.
            entries.clear();
            while (entries.size() < batchLimit && (entries.empty() || reader.Ready()) && reader.Next(raw)) {
                ++lineNumber;
                std::string_view line(raw);
                if (line[0] == '#')
                    continue;
                if (line.ends_with('\n'))
                    line.remove_suffix(1);
                if (line.ends_with('\r'))
                    line.remove_suffix(1);
                if (line.empty())
                    continue;
                Entry entry;
                entry.lineNumber = lineNumber;
                entry.wellFormed = ParseCheckLine(line, digester.Name(), digester.DigestLength(), bsdReversed,
                                                  entry.digest, entry.name) &&
                                   !(fromStdin && entry.name == "-");
                entries.push_back(std::move(entry));
            }
            if (entries.empty())
                break;
            outcomes.assign(entries.size(), Outcome{});
            onCaller.assign(entries.size(), 0);
            std::size_t pooled = 0;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                progress[i].done = progress[i].total = 0;
                progress[i].startedNs = 0;
                onCaller[i] = entries[i].wellFormed && IsStream(entries[i].name) ? 1 : 0;
                pooled += entries[i].wellFormed && onCaller[i] == 0 ? 1u : 0u;
            }
            const unsigned lanes = LanesPerJob(options.lanes, options.jobs, pooled);
            RunOrdered(
                entries.size(), options.jobs, onCaller,
                [&](std::size_t i) {
                    outcomes[i] = digester.Digest(entries[i].name, progress[i],
                                                  [&, i] { console.Waiting(entries[i].name, progress[i]); });
                },
                [&](const Share& share) {
                    // Lines that name no file are done as soon as they are taken.
                    const auto take = [&](std::size_t& i) {
                        while (share.take(i)) {
                            if (entries[i].wellFormed)
                                return true;
                            share.finished(i);
                        }
                        return false;
                    };
                    digester.DigestMany({take, [&](std::size_t i) -> const std::string& { return entries[i].name; },
                                         [&](std::size_t i) -> Progress& { return progress[i]; },
                                         [&](std::size_t i, Outcome&& out) {
                                             outcomes[i] = std::move(out);
                                             share.finished(i);
                                         },
                                         share.tick},
                                        lanes);
                },
                [&](std::size_t i) {
                    const Entry& e = entries[i];
                    Outcome out = std::move(outcomes[i]);
                    if (!e.wellFormed) {
                        ++tally.misformatted;
                        if (options.warn)
                            console.Error(shownList + ": " + std::to_string(e.lineNumber) +
                                          ": improperly formatted " + digester.Name() + " checksum line");
                        return;
                    }
                    tally.wellFormed = true;
                    if (!out.ok) {
                        if (options.ignoreMissing && out.missing)
                            return;
                        ++tally.unreadable;
                        console.Error(QuoteName(e.name) + ": " + out.reason);
                        if (!options.status)
                            console.Out(ReportName(e.name) + ": FAILED open or read\n");
                        return;
                    }
                    const bool match = SameDigest(out.digest, e.digest);
                    if (match)
                        tally.matched = true;
                    else
                        ++tally.mismatched;
                    if (!options.status && (!match || !options.quiet))
                        console.Out(ReportName(e.name) + (match ? ": OK\n" : ": FAILED\n"));
                },
                [&](std::size_t i) { console.Waiting(entries[i].name, progress[i]); },
                std::chrono::milliseconds(250));
        }
        readFailed = readFailed || reader.Failed();

        if (readFailed) {
            // As md5sum: a list that cannot be read to its end gets no summary.
            console.Error(shownList + ": read error");
            status = 1;
            continue;
        }
        if (!tally.wellFormed) {
            console.Error(shownList + ": no properly formatted checksum lines found");
        } else if (!options.status) {
            if (tally.misformatted != 0)
                console.Error(Plural(tally.misformatted, "line is improperly formatted",
                                     "lines are improperly formatted"));
            if (tally.unreadable != 0)
                console.Error(Plural(tally.unreadable, "listed file could not be read",
                                     "listed files could not be read"));
            if (tally.mismatched != 0)
                console.Error(Plural(tally.mismatched, "computed checksum did NOT match",
                                     "computed checksums did NOT match"));
            if (options.ignoreMissing && !tally.matched)
                console.Error(shownList + ": no file was verified");
        }
        const bool ok = tally.wellFormed && tally.matched && tally.mismatched == 0 && tally.unreadable == 0 &&
                        (!options.strict || tally.misformatted == 0);
        if (!ok)
            status = 1;
    }
    return status;
}

}  // namespace mdsum
