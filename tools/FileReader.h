// One file read to its end: opened once, read through that one handle in
// large page-aligned chunks, a regular file measured on the same handle
// before and after (its size and the times it was written).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "platform/FileIO.h"
#include "tools/DigestSource.h"

namespace mdsum {

class FileReader {
public:
    // Each read asks for this much: few system calls, and the page cache's
    // read-ahead stays ahead of the digest.
    static constexpr std::uint32_t kReadBytes = 128u << 10;

    FileReader() = default;
    ~FileReader() { Close(); }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // Opens name for reading, closing what was open before. "-" is standard
    // input, read from where it stands so that a second "-" gets the rest;
    // with rules.stdinClosed it fails as reading a closed descriptor does.
    // A regular file that is rules.output (the file -o writes) is closed
    // unread, the outcome marked isOutput. Marks the start of the reading in
    // progress: at nowNs, the steady clock's time as the caller has just read
    // it (SteadyNowNs(); one reading serves the files a caller opens at one
    // go), or read here when 0. A file a walk found is opened in the
    // directory it was listed in (where.dir), by its entry's name there. On
    // failure returns false with the outcome.
    bool Open(const std::string& name, Listed where, const ReadRules& rules, Progress& progress, Outcome& failure,
              std::int64_t nowNs = 0);

    // Reads the next chunk, which stays in place until the next call: empty
    // at the end. On failure returns false with the outcome.
    bool Next(std::span<const unsigned char>& chunk, Outcome& failure);
    // Whether the chunk Next gave last is known to be the file's last: the
    // next Next gives the empty chunk without reading.
    bool AtEnd() const { return ended_; }

    // After the end: whether what was read is the file as it was opened, of
    // the size it had and not written since (its modification time as it
    // was; not the change time, which an unlink or a chmod moves too, with
    // the bytes as they were); if not, sets the reason. Only a regular file is
    // checked: a stream has no size. A file read whole in one read, whose
    // read gave less than it asked and just the size measured at the open,
    // has shown its end there and was read at one moment, so it is not
    // measured again: it costs one fstat. A file of several reads is
    // measured again on the descriptor, since a write between two of them
    // would mix old and new bytes.
    bool Unchanged(std::string& reason) const;

    bool IsOpen() const { return file_ != Platform::INVALID_FILE; }
    // Closes the file; the buffer stays for the next Open.
    void Close() noexcept;

private:
    struct AlignedDelete {
        void operator()(unsigned char* p) const noexcept;
    };

    bool Allocate(std::uint32_t capacity) noexcept;

    Platform::FileHandle file_ = Platform::INVALID_FILE;
    bool owned_ = false;  // closed here; standard input is not
    Platform::FileInfo info_{};
    Progress* progress_ = nullptr;
    std::unique_ptr<unsigned char, AlignedDelete> buffer_;
    std::uint32_t capacity_ = 0;  // kept from file to file, at most kReadBytes
    std::uint64_t read_ = 0;      // bytes of the open file read so far
    std::uint64_t reads_ = 0;     // reads of the open file so far
    bool grow_ = false;
    bool ended_ = false;          // the last read was short and reached the reported size
};

}  // namespace mdsum
