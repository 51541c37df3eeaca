// A scripted stand-in for the platform's file layer: one in-memory file whose
// every open, size query, seek and read can be made to fail or misbehave, and
// whose bytes can change in place after it has been measured.
// Linked into a second copy of the service (see CMakeLists.txt) in place of
// the real backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scriptedfs {

struct Script {
    std::string contents = {};             // what the size query measures, and what reads see unless changed
    std::optional<std::string> changedContents = std::nullopt;  // what reads see: changed in place after the measure
    bool failOpen = false;                 // every open fails
    bool failSize = false;                 // the size query fails
    bool failSeek = false;                 // every seek fails
    int failRead = 0;                      // this read call fails (1 = the first); 0: none
    std::uint32_t maxRead = 0;             // reads return at most this many bytes; 0: as many as asked
};

struct Record {
    int openCalls = 0;    // calls of the open, failed ones included
    int opens = 0;        // successful opens
    int closes = 0;
    int reads = 0;        // read calls, failed ones included
    std::vector<std::uint32_t> readSizes;  // bytes each successful read returned
};

// Every path opens the scripted file; the record starts over.
void Install(Script script);
Record Recorded();

}  // namespace scriptedfs
