// Reading a digest list line by line, in bounded memory, whatever encoding
// it is in (tools/ListEncoding.h): its lines are handed out in UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileIO.h"
#include "tools/ListEncoding.h"

namespace mdsum {

// Holds at most one chunk and the line being read, so that a list of any
// length checks in bounded memory and each line is checked as soon as it
// has arrived. Each byte is looked at once in the search for a newline,
// however long the line, and a line is held once: it is handed out in
// place, and the buffer grows by realloc, which the C library does for large
// blocks by remapping their pages, not copying them. A byte-order mark is
// taken off; a UTF-16LE list is converted to UTF-8 as it is read.
class ListReader {
public:
    // beforeBlocking is called before every read that may have to wait.
    ListReader(Platform::FileHandle file, std::function<void()> beforeBlocking);
    ~ListReader();
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // The next line with its newline, if it has one, valid until the next
    // call; false at the end of the list or once a read has failed.
    bool Next(std::string_view& line);

    // Whether Next can answer without reading.
    bool Ready();

    bool Failed() const { return failed_; }

    // Whether the line Next gave last was not valid in the list's encoding
    // (a UTF-16 list's lone surrogate, or its odd last byte): such a line
    // names no file. A UTF-8 list's bytes are taken as they are.
    bool Undecodable() const { return undecodable_; }

    // The list's encoding, as its first bytes said; Utf8 until they were read.
    ListEncoding Encoding() const { return encoding_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::uint32_t kChunk = 64u << 10;

    struct Free {
        void operator()(char* p) const noexcept { std::free(p); }
    };

    std::size_t FindNewline();
    bool Hand(std::size_t end, std::string_view& line);
    void Detect();
    void Fill();
    bool Reserve(std::size_t more);
    bool Append(std::string_view bytes);

    Platform::FileHandle file_;
    std::function<void()> beforeBlocking_;
    std::unique_ptr<char, Free> buffer_;
    std::size_t size_ = 0;      // bytes held
    std::size_t capacity_ = 0;  // bytes allocated
    std::size_t pos_ = 0;       // where the next line starts
    std::size_t scanned_ = 0;   // bytes from pos_ up to here hold no newline
    bool ended_ = false;
    bool failed_ = false;
    bool detected_ = false;  // the byte-order mark has been looked for
    bool undecodable_ = false;
    ListEncoding encoding_ = ListEncoding::Utf8;
    Utf16LeDecoder decoder_;
    std::unique_ptr<char[]> raw_;  // a UTF-16LE chunk as read
    std::string decoded_;          // and as UTF-8
};

}  // namespace mdsum
