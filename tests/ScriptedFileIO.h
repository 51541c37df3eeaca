// A scripted stand-in for the platform's file layer: one in-memory file whose
// every open, size query, seek and read can be made to fail or misbehave.
// Linked into a second copy of the service (see CMakeLists.txt) in place of
// the real backend.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace scriptedfs {

struct Script {
    std::string contents = {};             // what the first open (the length probe) sees
    std::optional<std::string> laterContents = std::nullopt;  // what later opens see: the file changed after the probe
    int failOpen = 0;                      // this open fails (1 = the probe, 2 = the range read); 0: none
    bool failSize = false;                 // the size query fails
    bool failSeek = false;                 // every seek fails
    int failRead = 0;                      // this read call fails (1 = the first); 0: none
    std::uint32_t maxRead = 0;             // reads return at most this many bytes; 0: as many as asked
};

struct Record {
    int opens = 0;        // successful opens
    int closes = 0;
    int reads = 0;        // read calls, failed ones included
    std::vector<std::uint32_t> readSizes;  // bytes each successful read returned
};

// Every path opens the scripted file; the record starts over.
void Install(Script script);
Record Recorded();

}  // namespace scriptedfs
