/*
 * Cuts a stream of bytes into names at each NUL, through one buffer that is filled a piece at a
 * time. Open must have succeeded before Next is called; Next looks between at_ and end_ and calls
 * Fill when no whole name is there. An empty read or a failure sets eof_, after which nothing more
 * is read.
 */
#include "tools/NameList.h"

#include <cstring>
#include <utility>

#include "tools/SystemReason.h"
#include "tools/Terminal.h"

namespace mdsum {
namespace {

constexpr std::size_t kReadBytes = 64u << 10;

}  // namespace

NameList::NameList(const std::string& path, bool stdinClosed, std::function<void()> beforeRead)
    : path_(path), stdinClosed_(stdinClosed), beforeRead_(std::move(beforeRead))
{
}

NameList::~NameList()
{
    // Standard input is not owned and stays open.
    if (owned_)
        Platform::FileClose(file_);
}

bool NameList::Open(std::string& reason)
{
    if (path_ == "-") {
        file_ = sys::StandardInput();
        return true;
    }
    Platform::FileInfo info;
    int err = 0;
    file_ = Platform::FileOpenAny(path_.c_str(), &info, &err);
    if (file_ == Platform::INVALID_FILE) {
        reason = SystemReason(err);
        return false;
    }
    owned_ = true;
    return true;
}

bool NameList::Fill(std::string& reason)
{
    if (path_ == "-" && stdinClosed_) {
        reason = SystemReason(Platform::FileErrorClosedStream());
        return false;
    }
    // Only a name longer than the free room makes the buffer grow; otherwise its room is used
    // again.
    if (buffer_.size() - end_ < kReadBytes)
        buffer_.resize(end_ + kReadBytes);
    if (beforeRead_)
        beforeRead_();
    std::uint32_t got = 0;
    int err = 0;
    if (!Platform::FileReadAny(file_, buffer_.data() + end_, static_cast<std::uint32_t>(kReadBytes), &got, &err)) {
        reason = SystemReason(err);
        return false;
    }
    end_ += got;
    eof_ = got == 0;
    return true;
}

NameList::Got NameList::Next(std::string& name, std::size_t& item, std::string& reason)
{
    // After a read the search goes on from the old end, so a long name's bytes are searched once.
    for (std::size_t scanned = at_;;) {
        const void* nul = end_ > scanned ? std::memchr(buffer_.data() + scanned, '\0', end_ - scanned) : nullptr;
        // At the end, bytes without a NUL are the last name: "a\0b" gives "a" and "b", "a\0" only
        // "a".
        if (nul != nullptr || (eof_ && at_ < end_)) {
            const std::size_t stop = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - buffer_.data())
                                                    : end_;
            name.assign(buffer_.data() + at_, stop - at_);
            at_ = nul != nullptr ? stop + 1 : stop;
            item = ++item_;
            return name.empty() ? Got::Empty : Got::Name;
        }
        if (eof_)
            return Got::End;
        scanned = end_;
        // What is left of a name moves to the front before the next read.
        if (at_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
            scanned -= at_;
            end_ -= at_;
            at_ = 0;
        }
        if (!Fill(reason)) {
            // Makes the next call give End instead of reading again.
            eof_ = true;
            at_ = end_;  // a name cut short by the failure is not given
            return Got::Failed;
        }
    }
}

}  // namespace mdsum
