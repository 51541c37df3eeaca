/*
 * Turns the chunks read from a file into lines that point straight into one buffer. Next settles
 * the encoding first, then searches for a newline and calls Fill for more bytes until it finds one
 * or the input ends. The bytes from pos_ to size_ are not handed out yet, and scanned_ lies
 * between the two, so a search resumes where the last one stopped. UTF-16LE input is decoded
 * before it enters the buffer, so the search sees UTF-8 only.
 */
#include "tools/ListReader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mdsum {

ListReader::ListReader(Platform::FileHandle file, std::function<void()> beforeBlocking)
    : file_(file), beforeBlocking_(std::move(beforeBlocking))
{
}

ListReader::~ListReader() = default;

bool ListReader::Next(std::string_view& line)
{
    // A read may give fewer than three bytes, so reading goes on until the mark can be told or no
    // more will come.
    while (!detected_) {
        if (size_ >= 3 || ended_ || failed_)
            Detect();
        else
            Fill();
    }
    for (;;) {
        if (const std::size_t newline = FindNewline(); newline != kNone) {
            return Hand(newline + 1, line);
        }
        if (ended_ || failed_) {
            // The last line may lack its newline; none is taken from a failed read.
            if (failed_ || pos_ == size_)
                return false;
            return Hand(size_, line);
        }
        Fill();
    }
}

bool ListReader::Hand(std::size_t end, std::string_view& line)
{
    line = {buffer_.get() + pos_, end - pos_};
    pos_ = scanned_ = end;
    undecodable_ = encoding_ == ListEncoding::Utf16Le && line.find(kUndecodable) != std::string_view::npos;
    return true;
}

// A newline found here leaves scanned_ on it, so the Next that follows finds it at once.
bool ListReader::Ready()
{
    if (!detected_ && (size_ >= 3 || ended_ || failed_))
        Detect();
    return detected_ && (FindNewline() != kNone || ended_ || failed_);
}

std::size_t ListReader::FindNewline()
{
    const void* newline = scanned_ < size_ ? std::memchr(buffer_.get() + scanned_, '\n', size_ - scanned_) : nullptr;
    if (newline == nullptr) {
        scanned_ = size_;
        return kNone;
    }
    scanned_ = static_cast<std::size_t>(static_cast<const char*>(newline) - buffer_.get());
    return scanned_;
}

void ListReader::Detect()
{
    detected_ = true;
    std::size_t bom = 0;
    encoding_ = DetectListEncoding(std::string_view(buffer_.get(), size_), bom);
    if (encoding_ != ListEncoding::Utf16Le) {
        pos_ = scanned_ = bom;
        return;
    }
    // What was read after the mark is UTF-16 too.
    const std::string rest(buffer_.get() + bom, size_ - bom);
    size_ = pos_ = scanned_ = 0;
    decoded_.clear();
    decoder_.Feed(rest, decoded_);
    // The Fill that met the end ran before the encoding was known and left the decoder alone, so
    // what it keeps back is flushed here.
    if (ended_)
        decoder_.Finish(decoded_);
    if (!Append(decoded_))
        failed_ = true;
}

bool ListReader::Reserve(std::size_t more)
{
    if (capacity_ - size_ >= more)
        return true;
    const std::size_t capacity = std::max(capacity_ * 2, size_ + std::max<std::size_t>(more, kChunk));
    // On failure the old block stays valid and owned by buffer_; on success realloc has already
    // dealt with it, so it is released, not freed, before the new one is taken.
    char* grown = static_cast<char*>(std::realloc(buffer_.get(), capacity));
    if (grown == nullptr)
        return false;  // a line too long for memory: the list cannot be read on
    (void)buffer_.release();
    buffer_.reset(grown);
    capacity_ = capacity;
    return true;
}

bool ListReader::Append(std::string_view bytes)
{
    if (!Reserve(bytes.size()))
        return false;
    if (!bytes.empty())
        std::memcpy(buffer_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
    return true;
}

// Moves the unfinished line to the front first, which invalidates the line handed out before. With
// "ab\ncd" held and "ab\n" handed out, pos_ 3, size_ 5 and scanned_ 5 become 0, 2 and 2.
void ListReader::Fill()
{
    if (pos_ != 0) {
        std::memmove(buffer_.get(), buffer_.get() + pos_, size_ - pos_);
        size_ -= pos_;
        scanned_ -= pos_;
        pos_ = 0;
    }
    const bool utf16 = detected_ && encoding_ == ListEncoding::Utf16Le;
    if (!Reserve(kChunk)) {
        failed_ = true;
        return;
    }
    if (utf16 && raw_ == nullptr)
        raw_ = std::make_unique<char[]>(kChunk);
    if (beforeBlocking_)
        beforeBlocking_();
    std::uint32_t got = 0;
    int err = 0;
    if (!Platform::FileReadAny(file_, utf16 ? raw_.get() : buffer_.get() + size_, kChunk, &got, &err)) {
        failed_ = true;
        return;
    }
    if (got == 0)
        ended_ = true;
    if (!utf16) {
        size_ += got;
        return;
    }
    decoded_.clear();
    decoder_.Feed(std::string_view(raw_.get(), got), decoded_);
    if (ended_)
        decoder_.Finish(decoded_);
    // Append may have to grow the buffer again, as a two-byte unit can take three bytes in UTF-8.
    if (!Append(decoded_))
        failed_ = true;
}

}  // namespace mdsum
