// The names of --files0-from: a list of file names each ended by a NUL (the
// last one may lack it), read from a file or standard input a piece at a
// time, so that a list of any length runs in bounded memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileIO.h"

namespace mdsum {

class NameList {
public:
    enum class Got { Name, Empty, End, Failed };

    // The list at path ("-": standard input; stdinClosed: it was closed
    // when mdsum started, so it fails as reading a closed descriptor does).
    // beforeRead is called before each read that may wait.
    NameList(const std::string& path, bool stdinClosed, std::function<void()> beforeRead);
    ~NameList();
    NameList(const NameList&) = delete;
    NameList& operator=(const NameList&) = delete;

    // False with the system's reason when the list cannot be opened.
    bool Open(std::string& reason);

    // The next name (Name), a zero-length one (Empty), the end of the list
    // (End), or a read that failed (Failed, with reason; the list ends).
    // item: the name's place in the list, from 1.
    Got Next(std::string& name, std::size_t& item, std::string& reason);

private:
    bool Fill(std::string& reason);

    std::string path_;
    bool stdinClosed_;
    std::function<void()> beforeRead_;
    Platform::FileHandle file_ = Platform::INVALID_FILE;
    bool owned_ = false;
    std::vector<char> buffer_;
    std::size_t at_ = 0, end_ = 0;
    bool eof_ = false;
    std::size_t item_ = 0;
};

}  // namespace mdsum
