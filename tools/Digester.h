// Where mdsum's digests come from: the CryptoAPI service, or a digest
// plug-in driven through its exported Init and GetHash as a host drives it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace mdsum {

// How far the digest of one file has got; written by the worker that digests
// it, read by the thread that draws the progress line.
struct Progress {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};     // 0 while unknown (standard input, pipes)
    std::atomic<std::int64_t> startedNs{0};  // steady-clock time the reading began; 0 before
};

struct Outcome {
    bool ok = false;
    bool missing = false;  // the file does not exist
    std::string digest;    // lowercase hex, when ok
    std::string reason;    // what went wrong, when not ok
};

class Digester {
public:
    virtual ~Digester() = default;
    // The algorithm's name as tagged lines show it ("MD2").
    virtual const std::string& Name() const = 0;
    // The number of hex characters of a digest.
    virtual std::size_t DigestLength() const = 0;
    // Digests the named file, or standard input for "-". Safe to call from
    // several threads at once; never throws.
    virtual Outcome Digest(const std::string& path, Progress& progress) const = 0;
};

// Digests through the service under a CryptoAPI algorithm id.
std::unique_ptr<Digester> MakeServiceDigester(std::int32_t id);

// Loads the plug-in at path; a bare name (no '/') is looked for beside
// mdsum, then in ../lib beside it, then by the system's loader. On failure
// returns null and sets error.
std::unique_ptr<Digester> LoadPluginDigester(const std::string& path, std::string& error);

}  // namespace mdsum
