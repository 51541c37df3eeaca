// Where mdsum's digests come from, behind one interface: the service one
// file at a time, of one algorithm or of several from one read
// (MultiSource), the service's lanes, several files at once (LaneSource), or
// a digest plug-in (PluginSource).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mdsum {

namespace sys {
class Directory;
}

// Where a walk found a file: the directory it was listed in, held open
// (null: none, the file is opened by its whole name), and where the entry's
// own name starts in the file's name.
struct Listed {
    const sys::Directory* dir = nullptr;
    std::size_t base = 0;
};

// How far the digest of one file has got; written by the worker that digests
// it, read by the thread that draws the progress line.
struct Progress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};     // 0 while unknown (standard input, pipes)
    std::atomic<std::int64_t> startedNs{0};  // SteadyNowNs() when the reading began; 0 before
};

// The steady clock's time in nanoseconds, as Progress keeps it.
std::int64_t SteadyNowNs();

// A file as the system tells two names of one file apart: device and
// inode (on Windows volume serial number and file index).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false;
};

// What every file a run reads is opened against.
struct ReadRules {
    bool stdinClosed = false;  // standard input was closed when mdsum started: "-" fails as a closed descriptor does
    FileIdentity output;       // the file -o writes, which is never read as an input
};

// What became of one file.
// A digest's text, lowercase hex. Up to kInline characters (three
// algorithms of 32 digits) are held in place, so that the worker that makes
// an outcome and the thread that prints it share no allocation, whose free
// on the printing thread would take the worker's allocator lock; a longer
// text (a plug-in's) is held on the heap.
class DigestText {
public:
    static constexpr std::size_t kInline = 96;

    DigestText() noexcept = default;
    DigestText(std::string_view text) { assign(text); }  // NOLINT: a digest converts from its text

    void assign(std::string_view text)
    {
        if (text.size() <= kInline) {
            std::copy(text.begin(), text.end(), inline_);
            long_.clear();
        } else {
            long_.assign(text);
        }
        size_ = text.size();
    }
    std::string_view view() const noexcept
    {
        return size_ <= kInline ? std::string_view(inline_, size_) : std::string_view(long_);
    }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: read as its text
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    char inline_[kInline];
    std::size_t size_ = 0;
    std::string long_;
};

struct Outcome {
    bool ok = false;
    bool missing = false;              // the file does not exist
    bool isOutput = false;             // the file is the one -o writes: not read
    DigestText digest;                 // lowercase hex, when ok
    std::string reason;                // what went wrong, when not ok
    const char* fixedReason = nullptr;  // or this text, set without allocating

    std::string_view Reason() const
    {
        return fixedReason != nullptr ? std::string_view(fixedReason) : std::string_view(reason);
    }
};

Outcome Digested(std::string_view digest);
Outcome Failed(std::string reason, bool missing = false);
// The reason given for a regular file whose size was before when it was
// opened and after (-1: gone) when it had been read.
std::string ChangedSizeReason(std::int64_t before, std::int64_t after);
// The reason given for a regular file of the same size that was written
// (its modification time moved) while it was read.
inline constexpr const char* kChangedWhileRead = "file changed while it was read";
// The reason given for a file that is the one -o writes.
inline constexpr const char* kInputIsOutput = "input file is output file";
// The reason given when memory runs out while a file is digested, and the
// outcome that gives it: made without allocating, since memory is short.
inline constexpr const char* kOutOfMemory = "memory exhausted";
inline Outcome OutOfMemory() noexcept
{
    Outcome out;
    out.fixedReason = kOutOfMemory;
    return out;
}

// The files one worker digests, known by their index, as the runner hands
// them out.
class Work {
public:
    // Claims the next file; false once none is left.
    virtual bool Take(std::size_t& item) = 0;
    virtual const std::string& Name(std::size_t item) const = 0;
    // Where the walk found the file, so that it is opened there.
    virtual Listed Where(std::size_t /*item*/) const { return {}; }
    virtual Progress& ProgressOf(std::size_t item) = 0;
    // Hands a claimed file's outcome back.
    virtual void Done(std::size_t item, Outcome&& outcome) = 0;
    // Called after every read (after every round of reads into a job's
    // lanes), so that progress can be drawn.
    virtual void Tick() = 0;

protected:
    ~Work() = default;
};

class DigestSource {
public:
    virtual ~DigestSource() = default;
    // The algorithm's name as tagged lines show it ("MD2").
    virtual const std::string& Name() const = 0;
    // The number of hex characters of a digest.
    virtual std::size_t DigestLength() const = 0;
    // How many files one worker reads at once; 1 when one after the other.
    virtual unsigned Lanes() const { return 1; }

    // Digests the files work.Take gives until it gives no more, holding up
    // to `lanes` of them open at once, and hands back each outcome as soon
    // as it is known: exactly the outcome the file has when digested alone.
    // Claims no file before it can start on it. Several workers may call it
    // at once, except on standard input and streams, which the runner hands
    // to one worker at a time. Throws what work.Done or work.Tick throw,
    // with every file closed; nothing of its own.
    virtual void Digest(Work& work, unsigned lanes) const = 0;
};

}  // namespace mdsum
