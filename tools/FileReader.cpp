#include "tools/FileReader.h"

#include <atomic>
#include <new>

#include "tools/Output.h"
#include "tools/SystemReason.h"
#include "tools/Terminal.h"
#include "tools/Walk.h"

namespace mdsum {
namespace {

// Buffers start on a page: the kernel copies into a page-aligned buffer
// faster than into one that starts just past a page boundary, which is
// where the allocator puts large blocks.
constexpr std::size_t kBufferAlign = 4096;

// A stream, or a file whose size says nothing (procfs), is first read with
// a small buffer, so that /dev/null or a short pipe costs no large one.
constexpr std::uint32_t kFirstStreamRead = 16u << 10;

// Whether a file of this identity is the one -o writes; sets the outcome
// that says so.
bool IsOutput(std::uint64_t device, std::uint64_t inode, const ReadRules& rules, Outcome& failure)
{
    if (!rules.output.known || device != rules.output.device || inode != rules.output.inode)
        return false;
    failure = Failed(kInputIsOutput);
    failure.isOutput = true;
    return true;
}

}  // namespace

void FileReader::AlignedDelete::operator()(unsigned char* p) const noexcept
{
    ::operator delete(p, std::align_val_t{kBufferAlign});
}

bool FileReader::Allocate(std::uint32_t capacity) noexcept
{
    buffer_.reset();
    buffer_.reset(static_cast<unsigned char*>(::operator new(capacity, std::align_val_t{kBufferAlign}, std::nothrow)));
    capacity_ = buffer_ != nullptr ? capacity : 0;
    return buffer_ != nullptr;
}

void FileReader::Close() noexcept
{
    if (owned_ && file_ != Platform::INVALID_FILE)
        Platform::FileClose(file_);
    file_ = Platform::INVALID_FILE;
    owned_ = false;
    grow_ = false;
    ended_ = false;
}

bool FileReader::Open(const std::string& name, Listed where, const ReadRules& rules, Progress& progress, Outcome& failure,
                      std::int64_t nowNs)
{
    Close();
    int err = 0;
    if (name == "-") {
        if (rules.stdinClosed) {
            failure = Failed(SystemReason(Platform::FileErrorClosedStream()));
            return false;
        }
        if (!Platform::FileDescribe(sys::StandardInput(), &info_, &err)) {
            failure = Failed(SystemReason(err));
            return false;
        }
        info_.kind = Platform::FileKind::Stream;
        file_ = sys::StandardInput();
    } else {
        file_ = where.dir != nullptr ? where.dir->OpenFile(name.c_str() + where.base, &info_, &err)
                                     : Platform::FileOpenAny(name.c_str(), &info_, &err);
        if (file_ == Platform::INVALID_FILE && err == 0) {
            failure = Failed("not a regular file: it was replaced while the tree was walked");
            return false;
        }
        if (file_ == Platform::INVALID_FILE) {
            // On Windows the file -o writes does not open for reading (it
            // is shared for reading only); asked for its identity alone, it
            // is known.
            if (FileIdentity at; rules.output.known && sys::IdentifyFile(name, at) &&
                                 IsOutput(at.device, at.inode, rules, failure))
                return false;
            failure = Failed(SystemReason(err), Platform::FileErrorIsMissing(err));
            return false;
        }
        owned_ = true;
    }
    const bool regular = info_.kind == Platform::FileKind::Regular;
    // The file -o writes is mdsum's own output as it grows: its digest would
    // be of neither the old bytes nor the new.
    if (regular && IsOutput(info_.device, info_.inode, rules, failure)) {
        Close();
        return false;
    }
    if (regular) {
        // Read-ahead matters only to a file that takes more than one read.
        if (info_.size > std::int64_t{kReadBytes})
            Platform::FileAdviseSequential(file_);
        progress.total.store(static_cast<std::uint64_t>(info_.size), std::memory_order_relaxed);
    }
    // A small file needs no large buffer: one byte more than its size sees
    // the end. A buffer that a read fills is replaced by a full-size one.
    // The buffer of the file read before is kept when it is large enough,
    // so that a reader going through many small files allocates once.
    const std::uint32_t capacity = regular && info_.size > 0 && info_.size < kReadBytes
                                       ? static_cast<std::uint32_t>(info_.size) + 1
                                   : regular && info_.size > 0 ? kReadBytes
                                                               : kFirstStreamRead;
    if (capacity_ < capacity && !Allocate(capacity)) {
        Close();
        failure = OutOfMemory();
        return false;
    }
    progress_ = &progress;
    read_ = 0;
    reads_ = 0;
    progress.startedNs.store(nowNs != 0 ? nowNs : SteadyNowNs(), std::memory_order_relaxed);
    return true;
}

bool FileReader::Next(std::span<const unsigned char>& chunk, Outcome& failure)
{
    if (grow_ && !Allocate(kReadBytes)) {
        failure = OutOfMemory();
        return false;
    }
    grow_ = false;
    if (ended_) {
        chunk = {};
        return true;
    }
    std::uint32_t got = 0;
    int err = 0;
    if (!Platform::FileReadAny(file_, buffer_.get(), capacity_, &got, &err)) {
        failure = Failed(SystemReason(err));
        return false;
    }
    read_ += got;
    ++reads_;
    // This reader is the one writer, so a plain add does; the drawing thread
    // reads an estimate (the runner reads the totals only after the outcome).
    progress_->done.store(progress_->done.load(std::memory_order_relaxed) + got, std::memory_order_relaxed);
    grow_ = got == capacity_ && capacity_ < kReadBytes;
    // A regular file that gave less than was asked, and with it just the
    // size it reported, is at its end: no read is spent on learning so.
    // Where the size lies (procfs, sysfs) the reads go on to the empty one,
    // and a file that grew meanwhile is caught by Unchanged.
    ended_ = got < capacity_ && info_.kind == Platform::FileKind::Regular && info_.size > 0 &&
             read_ == static_cast<std::uint64_t>(info_.size);
    chunk = {buffer_.get(), got};
    return true;
}

bool FileReader::Unchanged(std::string& reason) const
{
    if (info_.kind != Platform::FileKind::Regular || (ended_ && reads_ == 1))
        return true;
    Platform::FileInfo after;
    int err = 0;
    if (!Platform::FileDescribe(file_, &after, &err)) {
        reason = SystemReason(err);
        return false;
    }
    if (after.size != info_.size) {
        reason = ChangedSizeReason(info_.size, after.size);
        return false;
    }
    if (after.modified != info_.modified) {
        reason = kChangedWhileRead;
        return false;
    }
    return true;
}

}  // namespace mdsum
